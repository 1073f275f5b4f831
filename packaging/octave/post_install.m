function post_install(desc)
  % Puts the help file of every compiled function beside its module. pkg installs compiled modules
  % into an architecture-dependent folder and MATLAB-language files into another, while Octave
  % reads the help of a compiled function only from the .m of the same name in the module's own
  % folder (where the module still wins every call).
  modules = dir(fullfile(desc.archprefix, '*', ['*.' mexext()]));
  for m = 1:numel(modules)
    [~, name] = fileparts(modules(m).name);
    help_file = fullfile(pwd(), 'help', [name '.m']);
    if exist(help_file, 'file')
      [ok, message] = copyfile(help_file, modules(m).folder);
      if ~ok
        error('meshreg:install', 'Cannot copy the help of %s: %s', name, message);
      end
    end
  end
end

function present = module_present(name)
  % True when the module's gateway is in the source tree; then its built module must be on the
  % path too (a gateway without a module is a failed build, not a module still to come).
  root = fileparts(fileparts(fileparts(fileparts(mfilename('fullpath')))));
  present = exist(fullfile(root, 'bindings', 'mex', name, [name '_mex.cpp']), 'file') == 2;
  if present && exist(name) ~= 3
    error('module_present:notBuilt', '%s has a gateway but no built module on the path', name);
  end
end

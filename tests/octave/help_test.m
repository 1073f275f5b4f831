% Help for every function a user calls: the compiled modules (a comment-only .m beside each built
% module) and the functions of matlab/. Every example in a help text runs as written.

%!function names = compiled_functions()
%!  % Every gateway of the source tree is one compiled function.
%!  gateways = dir(fullfile(repository_file('bindings'), 'mex'));
%!  names = {};
%!  for entry = gateways(:)'
%!    if entry.isdir && exist(fullfile(entry.folder, entry.name, [entry.name '_mex.cpp']), 'file')
%!      names{end + 1} = entry.name;
%!    end
%!  end
%!endfunction

%!function names = language_functions()
%!  files = dir(fullfile(repository_file('matlab'), '*.m'));
%!  names = setdiff(regexprep({files.name}, '\.m$', ''), {'Contents'});
%!endfunction

%!function run_example(name, code)
%!  % In a folder of its own, so files the example writes land in a temporary place, and in a
%!  % function of its own, so its variables do not meet the test's.
%!  help_test_folder = tempname();
%!  mkdir(help_test_folder);
%!  help_test_start = pwd();
%!  unwind_protect
%!    cd(help_test_folder);
%!    evalc(code);
%!  unwind_protect_cleanup
%!    cd(help_test_start);
%!    confirm_recursive_rmdir(false, 'local');
%!    rmdir(help_test_folder, 's');
%!  end_unwind_protect
%!endfunction

%!test
%! % Compiled functions: the call goes to the module, help comes from the .m beside it, and the
%! % help has the calling form, the errors with their identifiers and an example.
%! names = compiled_functions();
%! assert(numel(names) >= 9);
%! for name = names
%!   name = name{1};
%!   [folder, ~, extension] = fileparts(which(name));
%!   assert(extension, ['.' mexext()], name);
%!   assert(exist(fullfile(folder, [name '.m']), 'file') == 2, [name ': no help file beside it']);
%!   [text, format] = get_help_text(name);
%!   assert(format, 'plain text', name);
%!   assert(strncmpi(strtrim(text), name, numel(name)), [name ': first line must name it']);
%!   assert(~isempty(regexp(text, ['\<' upper(name) '\(|= ' upper(name) '\('], 'once')), ...
%!          [name ': no calling form']);
%!   assert(~isempty(strfind(text, 'Errors (identifier: cause)')), [name ': no errors listed']);
%!   assert(~isempty(regexp(text, [name ':\w+|MyToolbox:arrayProduct:nrhs'], 'once')), ...
%!          [name ': no error identifier']);
%!   assert(~isempty(help_example(text)), [name ': no example']);
%! end

%!test
%! % Every function of matlab/ is documented, with its calling form in the first lines.
%! for name = language_functions()
%!   name = name{1};
%!   [text, format] = get_help_text(name);
%!   assert(format, 'plain text', name);
%!   assert(numel(strtrim(text)) > 40, [name ': help text too short']);
%!   assert(~isempty(strfind(text, upper(name))), [name ': help does not name the function']);
%! end

%!test
%! % Contents lists every function a user calls, and the help of each compiled function is found
%! % by name as "help" finds it.
%! contents = get_help_text('Contents');
%! for name = [compiled_functions() language_functions()]
%!   assert(~isempty(regexp(contents, ['\n%?\s*' name{1} '\s+- '], 'once')), ...
%!          ['Contents does not list ' name{1}]);
%! end
%! assert(~isempty(strfind(help('pose_fit'), 'MyToolbox:arrayProduct:nlhs')));

%!test
%! % Every example runs as written (an error or a failed assert in one fails the test).
%! for name = [compiled_functions() language_functions()]
%!   code = help_example(get_help_text(name{1}));
%!   if isempty(code)
%!     continue;
%!   end
%!   try
%!     run_example(name{1}, code);
%!   catch failure
%!     error('help_test:example', 'The example of %s fails: %s', name{1}, failure.message);
%!   end
%! end

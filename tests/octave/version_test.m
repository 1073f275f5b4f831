% meshreg_version reports the number of the file VERSION, the one the modules were built from.

%!test
%! text = strtrim(fileread(repository_file('VERSION')));
%! [v, numbers] = meshreg_version();
%! assert(v, text);
%! assert(class(numbers), 'double');
%! assert(size(numbers), [1 3]);
%! assert(sprintf('%d.%d.%d', numbers), text);
%! assert(meshreg_version(), text);

%!test
%! expect_error(@() meshreg_version(1), 'meshreg_version:nrhs');
%! outputs = cell(1, 3);
%! try
%!   [outputs{:}] = meshreg_version();
%!   error('version_test:accepted', 'a call asking for 3 outputs was accepted');
%! catch err
%!   assert(err.identifier, 'meshreg_version:nlhs');
%! end

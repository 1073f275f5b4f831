% meshreg_data finds the demo meshes beside the functions, whatever the current folder.

%!test
%! start = pwd();
%! unwind_protect
%!   cd(tempdir());
%!   names = meshreg_data();
%!   assert(names, {'head.off', 'lion-head.off'});
%!   for name = names
%!     file = meshreg_data(name{1});
%!     assert(exist(file, 'file') == 2, file);
%!     [V, F] = mesh_read(file);
%!     assert(rows(V) > 1000 && rows(F) > 2000, name{1});
%!   end
%! unwind_protect_cleanup
%!   cd(start);
%! end_unwind_protect

%!test
%! for bad = {'nose.off', '../VERSION', 7, {'head.off'}}
%!   expect_error(@() meshreg_data(bad{1}), 'meshreg_data:unknownFile');
%! end

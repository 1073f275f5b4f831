% write_file_atomically: the file is replaced whole or not at all, and no temporary stays behind.

%!test
%! folder = tempname();
%! mkdir(folder);
%! unwind_protect
%!   target = fullfile(folder, 'picture.png');
%!   write_file_atomically(target, @(name) imwrite(uint8(ones(4) * 7), name));
%!   assert(imread(target), uint8(ones(4) * 7));
%!   % A writer that fails, or writes nothing, leaves the previous file.
%!   expect_error(@() write_file_atomically(target, @(name) error('writer:failed', 'stopped')), ...
%!                'writer:failed', 'stopped');
%!   expect_error(@() write_file_atomically(target, @(name) []), ...
%!                'write_file_atomically:cannotWrite', 'picture.png');
%!   assert(imread(target), uint8(ones(4) * 7));
%!   write_file_atomically(target, @(name) imwrite(uint8(ones(4) * 9), name));
%!   assert(imread(target), uint8(ones(4) * 9));
%!   listing = dir(folder);
%!   assert(sort({listing(~[listing.isdir]).name}), {'picture.png'});
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir(false, 'local');
%!   rmdir(folder, 's');
%! end_unwind_protect

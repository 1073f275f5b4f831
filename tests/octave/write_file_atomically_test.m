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

%!function write_then_fail(name)
%!  imwrite(uint8(zeros(4)), name);
%!  error('writer:failed', 'stopped after writing');
%!endfunction

%!test
%! % Quotes, $( ) and wildcards in a name are only characters of the name: no shell runs them and
%! % no other file is touched.
%! folder = tempname();
%! mkdir(folder);
%! unwind_protect
%!   bystander = fullfile(folder, 'p-keep.png');
%!   imwrite(uint8(ones(4) * 5), bystander);
%!   names = {'a "b" c.png', 'p$(touch made).png', 'p`touch made`.png', 'p*.png', 'p[1].png'};
%!   for k = 1:numel(names)
%!     target = fullfile(folder, names{k});
%!     write_file_atomically(target, @(name) imwrite(uint8(ones(4) * k), name));
%!     assert(imread(target), uint8(ones(4) * k));
%!     % A failing write removes only its own temporary.
%!     expect_error(@() write_file_atomically(target, @(name) write_then_fail(name)), ...
%!                  'writer:failed');
%!     assert(imread(target), uint8(ones(4) * k));
%!   end
%!   listing = dir(folder);
%!   assert(sort({listing(~[listing.isdir]).name}), sort([names {'p-keep.png'}]));
%!   assert(imread(bystander), uint8(ones(4) * 5));
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir(false, 'local');
%!   rmdir(folder, 's');
%! end_unwind_protect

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

%!function write_then_warn(name)
%!  imwrite(uint8(ones(4) * 3), name);
%!  warning('writer:partial', 'the data may not have reached the disk');
%!endfunction

%!test
%! % A writer that only warns (imwrite on a full disk) has failed: its file must not replace the
%! % previous one, and the caller's own last warning is kept.
%! folder = tempname();
%! mkdir(folder);
%! unwind_protect
%!   target = fullfile(folder, 'picture.png');
%!   write_file_atomically(target, @(name) imwrite(uint8(ones(4) * 7), name));
%!   lastwarn('earlier', 'caller:earlier');
%!   expect_error(@() write_file_atomically(target, @write_then_warn), ...
%!                'write_file_atomically:cannotWrite', 'the data may not have reached the disk');
%!   [message, identifier] = lastwarn();
%!   assert({message, identifier}, {'earlier', 'caller:earlier'});
%!   assert(imread(target), uint8(ones(4) * 7));
%!   listing = dir(folder);
%!   assert(sort({listing(~[listing.isdir]).name}), {'picture.png'});
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir(false, 'local');
%!   rmdir(folder, 's');
%! end_unwind_protect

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
%!     expect_error(@() write_file_atomically(target, @write_then_warn), ...
%!                  'write_file_atomically:cannotWrite');
%!   end
%!   listing = dir(folder);
%!   assert(sort({listing(~[listing.isdir]).name}), sort([names {'p-keep.png'}]));
%!   assert(imread(bystander), uint8(ones(4) * 5));
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir(false, 'local');
%!   rmdir(folder, 's');
%! end_unwind_protect

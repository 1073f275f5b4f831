% meshreg_report: the page the meshreg program writes, asked for from Octave.

%!test
%! % Registers, then writes the page again from the folder alone; a folder name with quotes,
%! % spaces and a semicolon reaches the program as it is.
%! root = tempname();
%! mkdir(root);
%! unwind_protect
%!   folder = fullfile(root, 'it''s a scan; touch pwned');
%!   head = repository_file('data/head.off');
%!   page = meshreg_report(folder, head, head, '--stage=rigid', '--rigid.iterations=2');
%!   assert(page, fullfile(folder, 'report.html'));
%!   html = fileread(page);
%!   assert(~isempty(strfind(html, 'id="report-data"')));
%!   assert(exist(folder, 'dir') == 7);
%!   delete(page);
%!   assert(meshreg_report(folder), page);
%!   assert(exist(page, 'file') == 2);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir(false, 'local');
%!   rmdir(root, 's');
%! end_unwind_protect

%!test
%! % What the program refuses comes back as an error with its message.
%! root = tempname();
%! mkdir(root);
%! unwind_protect
%!   expect_error(@() meshreg_report(root), 'meshreg_report:failed', 'holds neither');
%!   expect_error(@() meshreg_report(root, 'a.off', 'b.off', 'stage=rigid'), ...
%!                'meshreg_report:badFlag', 'Argument 4');
%!   expect_error(@() meshreg_report(root, 'missing.off', 'missing.off'), ...
%!                'meshreg_report:failed', 'missing.off');
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir(false, 'local');
%!   rmdir(root, 's');
%! end_unwind_protect

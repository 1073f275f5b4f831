function write_file_atomically(target, writer)
  % WRITE_FILE_ATOMICALLY  Write a file whole or not at all.
  %   WRITE_FILE_ATOMICALLY(TARGET, WRITER) calls WRITER(TEMPORARY) with the name of a new file
  %   in TARGET's folder (hidden, unique, with TARGET's extension, so writers that choose the
  %   format by the name still work), then renames it over TARGET. A reader never sees a part of
  %   the file. When WRITER fails or leaves no file, the temporary is removed, the previous
  %   TARGET stays as it was and the error is raised again (identifier
  %   'write_file_atomically:cannotWrite' for a missing file or a failed rename). WRITER must
  %   raise an error when it could not write everything: imwrite, for one, only warns on a full
  %   disk and leaves a truncated file, so a writer built on it should check its file.
  %
  %   Example:
  %     picture = uint8(255 * rand(4, 6, 3));
  %     write_file_atomically('picture.png', @(name) imwrite(picture, name));
  [folder, name, extension] = fileparts(target);
  if isempty(folder)
    folder = '.';
  end
  [~, unique_part] = fileparts(tempname());
  temporary = fullfile(folder, sprintf('.%s.tmp-%s%s', name, unique_part, extension));
  try
    writer(temporary);
    if exist(temporary, 'file') ~= 2
      error('write_file_atomically:cannotWrite', 'File ''%s'' could not be written.', target);
    end
    [moved, message] = rename_file(temporary, target);
    if ~moved
      error('write_file_atomically:cannotWrite', 'File ''%s'' could not be written: %s', ...
            target, message);
    end
  catch err
    if exist(temporary, 'file') == 2
      remove_file(temporary);
    end
    rethrow(err);
  end
end

% Octave's movefile and delete hand the names to a shell command or to glob, where quotes, $( )
% or wildcards in a file name would change what they do; its rename and unlink are the plain
% system calls. MATLAB's movefile and delete take the names as they are.
function [moved, message] = rename_file(source, target)
  if exist('OCTAVE_VERSION', 'builtin')
    [status, message] = rename(source, target);
    moved = status == 0;
  else
    [moved, message] = movefile(source, target, 'f');
  end
end

function remove_file(name)
  if exist('OCTAVE_VERSION', 'builtin')
    unlink(name);
  else
    delete(name);
  end
end

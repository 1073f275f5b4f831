function file = meshreg_data(name)
%MESHREG_DATA  Full path of a demo mesh that comes with meshreg.
%   FILE = MESHREG_DATA(NAME) returns the full path of the demo mesh NAME ('head.off', a human
%   head open at the neck and the eyes, 1,487 vertices; or 'lion-head.off', a scanned statue's
%   head, 8,356 vertices), wherever meshreg is installed: in an Octave package, in the MATLAB
%   toolbox folder or in the source tree. Both meshes are under CC0 1.0 (see their README).
%
%   NAMES = MESHREG_DATA() returns the names of all demo meshes, a cell array of char.
%
%   Errors (identifier: cause)
%     meshreg_data:unknownFile   NAME is not one of the demo meshes
%     meshreg_data:missing       the demo meshes are not installed beside this function
%
%   Example:
%     [V, F] = mesh_read(meshreg_data('head.off'));
%     fprintf('%d vertices, %d triangles\n', size(V, 1), size(F, 1));
%
%   See also MESH_READ, RIGID_REGISTRATION.
  here = fileparts(mfilename('fullpath'));
  % Installed packages keep the meshes in data/ beside this file; the source tree one level up.
  folders = {fullfile(here, 'data'), fullfile(here, '..', 'data')};
  folder = '';
  for k = 1:numel(folders)
    if exist(fullfile(folders{k}, 'head.off'), 'file')
      folder = folders{k};
      break;
    end
  end
  if isempty(folder)
    error('meshreg_data:missing', 'The demo meshes are not installed beside %s.', here);
  end
  names = {'head.off', 'lion-head.off'};
  if nargin == 0
    file = names;
    return;
  end
  if ~ischar(name)
    error('meshreg_data:unknownFile', 'The name of a demo mesh is a char row; got a %s.', ...
          class(name));
  end
  if ~any(strcmp(name, names))
    error('meshreg_data:unknownFile', 'No demo mesh "%s"; there are: %s.', name, ...
          strjoin(names, ', '));
  end
  file = fullfile(folder, name);
end

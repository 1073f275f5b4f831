function file = package_meshreg()
%PACKAGE_MESHREG  Package the toolbox folder meshreg/ as meshreg-<version>.mltbx.
%   FILE = PACKAGE_MESHREG() packages the folder meshreg/ (the MATLAB-language functions, the help
%   files and the modules BUILD_MESHREG compiled) with matlab.addons.toolbox.packageToolbox and
%   returns the name of the .mltbx file it wrote beside this script. The version is the one of
%   source/VERSION, the number MESHREG_VERSION reports. Needs MATLAB R2023a or later
%   (matlab.addons.toolbox.ToolboxOptions).
%
%   See also BUILD_MESHREG.
  here = fileparts(mfilename('fullpath'));
  toolbox = fullfile(here, 'meshreg');
  version = strtrim(fileread(fullfile(here, 'source', 'VERSION')));
  if isempty(dir(fullfile(toolbox, ['pose_fit.' mexext()])))
    error('meshreg:package', 'No compiled modules in %s: run build_meshreg first', toolbox);
  end
  if ~exist('matlab.addons.toolbox.ToolboxOptions', 'class')
    error('meshreg:package', ['matlab.addons.toolbox.ToolboxOptions needs MATLAB R2023a or ' ...
                              'later; older releases package the folder meshreg/ from the ' ...
                              'Add-On packaging dialog instead']);
  end
  % A fixed identifier: every release of meshreg is the same add-on in a newer version.
  options = matlab.addons.toolbox.ToolboxOptions(toolbox, '76c13006-ef82-4176-92be-39913ab30315');
  options.ToolboxName = 'meshreg';
  options.ToolboxVersion = version;
  options.Summary = 'Surface registration of 3-D triangle meshes';
  options.Description = ['Rigid and non-rigid registration of triangle surfaces: compiled ' ...
                         'modules for each registration step, mesh file io, decimation, ' ...
                         'surface distance and the registration loops. BSD-3-Clause.'];
  options.AuthorName = 'the meshreg developers';
  options.ToolboxMatlabPath = {toolbox};
  options.OutputFile = fullfile(here, ['meshreg-' version '.mltbx']);
  matlab.addons.toolbox.packageToolbox(options);
  file = options.OutputFile;
  fprintf('meshreg: %s\n', file);
end

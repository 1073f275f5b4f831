function path = repository_file(relative)
  % Absolute path of a file of the repository, given relative to its root ('data/head.off').
  here = fileparts(mfilename('fullpath'));
  path = fullfile(here, '..', '..', '..', relative);
end

function options = merge_options(options, defaults)
%MERGE_OPTIONS  Fill the fields an options struct leaves out with their defaults.
%   OPTIONS = MERGE_OPTIONS(OPTIONS, DEFAULTS) returns DEFAULTS with every field that OPTIONS sets
%   replaced by its value. A field that DEFAULTS does not know is an error, so that a misspelt
%   option is not silently ignored. The landmark fields landmark_vertices, landmark_points and
%   landmark_targets are not options with defaults; they pass through as given.
  if isempty(options)
    options = struct();
  end
  if ~isstruct(options) || numel(options) ~= 1
    error('registration:options', 'Options must be a scalar struct.');
  end
  names = fieldnames(options);
  for i = 1:numel(names)
    if any(strcmp(names{i}, {'landmark_vertices', 'landmark_points', 'landmark_targets'}))
      defaults.(names{i}) = options.(names{i});
      continue;
    end
    if ~isfield(defaults, names{i})
      error('registration:options', 'Unknown option "%s"; known options: %s.', names{i}, ...
            strjoin(fieldnames(defaults)', ', '));
    end
    defaults.(names{i}) = options.(names{i});
  end
  options = defaults;
end

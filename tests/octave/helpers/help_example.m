function code = help_example(text)
  % The example of a help text: the lines after a line "Example:" up to the "See also" line (or
  % the end), with their common indentation removed. Empty when the help has no example.
  lines = strsplit(text, "\n");
  first = find(~cellfun(@isempty, regexp(lines, '^\s*Examples?:\s*$', 'once')), 1);
  code = '';
  if isempty(first)
    return;
  end
  last = numel(lines);
  see_also = find(~cellfun(@isempty, regexp(lines(first + 1:end), '^\s*See also', 'once')), 1);
  if ~isempty(see_also)
    last = first + see_also - 1;
  end
  body = lines(first + 1:last);
  body = body(~cellfun(@(line) all(isspace(line)), body));
  indent = min(cellfun(@(line) find(~isspace(line), 1) - 1, body));
  code = strjoin(cellfun(@(line) line(indent + 1:end), body, 'UniformOutput', false), "\n");
end

function expect_unchanged(before, after)
  % Bit-for-bit equality of two cell arrays of arrays: same class, size and bytes (NaN included).
  if numel(before) ~= numel(after)
    error('expect_unchanged:count', 'compared %d arrays with %d', numel(before), numel(after));
  end
  for i = 1:numel(before)
    if ~strcmp(class(after{i}), class(before{i})) || ~isequal(size(after{i}), size(before{i})) ...
        || ~isequal(raw_bytes(before{i}), raw_bytes(after{i}))
      error('expect_unchanged:changed', 'argument %d was changed by the call', i);
    end
  end
end

function bytes = raw_bytes(x)
  if isnumeric(x) && isreal(x) && ~issparse(x)
    bytes = typecast(x(:), 'uint8');
  else
    bytes = x;
  end
end

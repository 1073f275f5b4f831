function y = fresh(x)
  % A copy of x with its own data buffer, so that a module writing into it changes nothing else
  % (a plain y = x would share the buffer).
  if isnumeric(x) && isreal(x) && ~issparse(x)
    y = x + zeros(1, 1, class(x));
  else
    y = x;
  end
end

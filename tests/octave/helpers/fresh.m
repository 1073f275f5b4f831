function y = fresh(x)
  % A copy of x with its own data buffer, bit for bit (signed zeros and NaN payloads kept), so that
  % a module writing into it changes nothing else (a plain y = x would share the buffer). Writing
  % one element of the copy makes Octave give it storage of its own.
  y = x;
  if (isnumeric(x) || islogical(x) || ischar(x)) && numel(x) > 0
    y(1) = x(1);
  end
end

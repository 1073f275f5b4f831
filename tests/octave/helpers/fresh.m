function y = fresh(x)
  % A copy of x with its own data buffer, bit for bit (signed zeros and NaN payloads kept), so that
  % a module writing into it changes nothing else (a plain y = x would share the buffer). Writing
  % one element of the copy makes Octave give it storage of its own; a complex array is rebuilt
  % instead, since the element written could make Octave narrow it to a real one.
  y = x;
  if iscomplex(x)
    y = complex(real(x), imag(x));
  elseif (isnumeric(x) || islogical(x) || ischar(x)) && numel(x) > 0
    y(1) = x(1);
  end
end

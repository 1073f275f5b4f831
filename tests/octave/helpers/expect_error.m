function expect_error(call, identifier, message)
  % Asserts that call() raises an error with exactly this identifier and, when given, a message
  % that contains the given text. Octave prefixes module errors with "<module>: ".
  try
    call();
  catch err
    assert(err.identifier, identifier);
    if nargin > 2
      assert(~isempty(strfind(err.message, message)), ...
             sprintf('message "%s" does not contain "%s"', err.message, message));
    end
    return;
  end
  error('expect_error:noError', 'expected error %s, but the call succeeded', identifier);
end

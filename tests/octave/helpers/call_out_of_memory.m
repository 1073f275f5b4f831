function call_out_of_memory(module, args, margin)
  % Calls module(args{:}) with this process's address space limited to what it holds now plus
  % margin bytes, and prints what happened, one line each:
  %   "outcome: error <identifier> <message>" or "outcome: completed"
  %   "arguments: unchanged" or "arguments: changed"
  % The arguments are compared only once the limit is lifted again (the comparison needs memory).
  % Meant for a child Octave (child_stdout).
  before = cellfun(@fresh, args, 'UniformOutput', false);
  status = fileread('/proc/self/status');
  used = str2double(regexp(status, 'VmSize:\s*(\d+)', 'tokens', 'once'){1}) * 1024;
  [~, original] = system(sprintf('prlimit --pid %d --as --raw --noheadings --output=SOFT', getpid()));
  set_address_space_limit(sprintf('%.0f', used + margin));
  try
    feval(module, args{:});
    printf('outcome: completed\n');
  catch err
    printf('outcome: error %s %s\n', err.identifier, err.message);
  end
  set_address_space_limit(strtrim(original));
  try
    expect_unchanged(before, args);
    printf('arguments: unchanged\n');
  catch err
    printf('arguments: changed (%s)\n', err.message);
  end
  fflush(stdout);
end

function set_address_space_limit(soft)
  [failed, text] = system(sprintf('prlimit --pid %d --as=%s:', getpid(), soft));
  if failed
    error('call_out_of_memory:limit', 'prlimit failed: %s', text);
  end
end

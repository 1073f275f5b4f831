function call_out_of_memory(module, args, margins)
  % For each margin (in bytes): calls module on a fresh copy of args with this process's address
  % space limited to what it holds just before the call plus the margin, lifts the limit again and
  % prints one line:
  %   "margin <bytes>: completed; results as without a limit"
  %   "margin <bytes>: error <identifier> <message>; arguments unchanged"
  % with "NOT" before the last part when that does not hold.
  % A call that completes must give what the same call gives without a limit, which is made first
  % (it also loads the module). Each limited call loads the module afresh. The arguments are
  % compared once the limit is lifted (comparing needs memory). Meant for a child Octave
  % (child_stdout): it lowers its own limit with prlimit.
  reference = cellfun(@fresh, args, 'UniformOutput', false);
  feval(module, reference{:});
  [~, original] = system(sprintf('prlimit --pid %d --as --raw --noheadings --output=SOFT', getpid()));
  original = strtrim(original);
  for margin = margins
    call = cellfun(@fresh, args, 'UniformOutput', false);
    % A module keeps the working memory of its last call for the next one: unloaded, it lets the
    % memory go, and the limited call must allocate its own.
    clear(module);
    status = fileread('/proc/self/status');
    used = str2double(regexp(status, 'VmSize:\s*(\d+)', 'tokens', 'once'){1}) * 1024;
    set_address_space_limit(sprintf('%.0f', used + margin));
    try
      feval(module, call{:});
      outcome = 'completed';
    catch err
      outcome = sprintf('error %s %s', err.identifier, err.message);
    end
    set_address_space_limit(original);
    if strncmp(outcome, 'error', 5)
      expected = args;
      verdict = 'arguments unchanged';
    else
      expected = reference;
      verdict = 'results as without a limit';
    end
    try
      expect_unchanged(expected, call);
      outcome = [outcome '; ' verdict];
    catch err
      outcome = [outcome '; NOT ' verdict ' (' err.message ')'];
    end
    printf('margin %.0f: %s\n', margin, outcome);
    fflush(stdout);
  end
end

function set_address_space_limit(soft)
  [failed, text] = system(sprintf('prlimit --pid %d --as=%s:', getpid(), soft));
  if failed
    error('call_out_of_memory:limit', 'prlimit failed: %s', text);
  end
end

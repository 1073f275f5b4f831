function call_with_threads(threads, fn)
  % Calls fn() with the environment variable MESHREG_THREADS set to threads (0: unset, so the
  % modules use all cores), then restores the variable as it was.
  previous = getenv('MESHREG_THREADS');
  if threads > 0
    setenv('MESHREG_THREADS', sprintf('%d', threads));
  else
    unsetenv('MESHREG_THREADS');
  end
  unwind_protect
    fn();
  unwind_protect_cleanup
    if isempty(previous)
      unsetenv('MESHREG_THREADS');
    else
      setenv('MESHREG_THREADS', previous);
    end
  end_unwind_protect
end

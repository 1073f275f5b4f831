%MESHREG_THREADS  Number of threads the compiled modules use.
%   N = MESHREG_THREADS() returns the number of threads in force for the modules (at least 1).
%   MESHREG_THREADS(N) sets it for every later call in this session; N = 0 returns to the
%   default, which is the environment variable MESHREG_THREADS when it holds a positive whole
%   number (read when Octave or MATLAB starts the module), else all cores. The registrations
%   (register_rigid, register_nonrigid) without a count of their own take, in that default, one
%   thread per 6144 points up to all cores: a small mesh runs faster on few threads.
%
%   Results never depend on the count: work is split into fixed chunks whatever the number of
%   threads, and partial results are combined in chunk order, so every count gives the same
%   values bit for bit. Fewer threads leave cores free for other work, for example when a batch
%   of registrations runs in parallel processes.
%
%   Arguments and result:
%     N  scalar  a whole number of 0 or more (truncated); 0 means the default
%
%   Errors (identifier: cause):
%     meshreg_threads:nlhs          more than 1 output
%     meshreg_threads:nrhs          more than 1 input
%     meshreg_threads:argumentType  N is not a real numeric or logical value
%     meshreg_threads:argumentSize  N has more than one element
%     meshreg_threads:count         N negative, NaN or Inf
%
%   Example:
%     n = meshreg_threads()                % the count in force
%     meshreg_threads(1);                  % one thread from now on
%     assert(meshreg_threads() == 1)
%     meshreg_threads(0);                  % back to the default
%
%   See also CONTENTS, MESHREG_VERSION.

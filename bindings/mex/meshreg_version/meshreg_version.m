%MESHREG_VERSION  The version of meshreg the compiled modules were built from.
%   V = MESHREG_VERSION() returns the version as the text 'major.minor.patch', for example
%   '0.1.0'. It is the one number of the whole toolbox: the Octave package, the MATLAB toolbox,
%   the C++ library (meshreg::version()), the Python module and the command-line tool all
%   report the same.
%   [V, NUMBERS] = MESHREG_VERSION() also returns the 1 x 3 double row [major minor patch], handy
%   for comparisons.
%
%   Errors (identifier: cause):
%     meshreg_version:nlhs   more than 2 outputs
%     meshreg_version:nrhs   any input
%
%   Example:
%     v = meshreg_version()
%     [v, numbers] = meshreg_version();
%     assert(strcmp(v, sprintf('%d.%d.%d', numbers)))
%     if numbers(1) == 0 && numbers(2) < 1
%       warning('this code was written for meshreg 0.1 or later');
%     end
%
%   See also CONTENTS, MESHREG_THREADS.

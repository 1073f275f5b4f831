function page = meshreg_report(folder, template, target, varargin)
%MESHREG_REPORT  Interactive HTML report of a registration, written by the meshreg program.
%   PAGE = MESHREG_REPORT(FOLDER) writes FOLDER/report.html and returns its full path. FOLDER is
%   an output folder of the meshreg program (meshreg register --out FOLDER, or one scan of a
%   batch): the page shows the target and the registered template coloured by its distance to
%   the target (with a colour bar in the input's units and in % of the diagonal), the
%   landmarks, the per-round records of both stages, the stop reasons, every warning, the inputs
%   and the options. Or FOLDER is a batch's output root: every registered scan gets its page
%   and the root one with a sortable table of all scans. Open the page in any web browser; it
%   needs no file beside it and nothing from the network.
%
%   PAGE = MESHREG_REPORT(FOLDER, TEMPLATE, TARGET, FLAG, ...) first registers the mesh file
%   TEMPLATE onto the mesh file TARGET with the program (meshreg register --report), its
%   outputs in FOLDER; each FLAG is one of its options, such as '--stage=rigid' or
%   '--nonrigid.iterations=20' (meshreg register --help lists them).
%
%   The program is $MESHREG_PROGRAM when set, else the one built beside the compiled modules
%   (<build>/bin/meshreg), else meshreg on the PATH.
%
%   Errors (identifier: cause)
%     meshreg_report:noProgram   the meshreg program was not found
%     meshreg_report:failed      the program failed; the message is its own
%     meshreg_report:badFlag     a FLAG is not a char row starting with '--'
%
%   Example:
%     folder = tempname();
%     page = meshreg_report(folder, meshreg_data('head.off'), meshreg_data('head.off'), ...
%                           '--stage=rigid', '--rigid.iterations=3');
%     fprintf('open %s in a browser\n', page);
%     confirm_recursive_rmdir(false, 'local');
%     rmdir(folder, 's');
%
%   See also RENDER_MESHES_PNG, RIGID_REGISTRATION.
  if nargin == 1
    arguments = {'report', '--quiet', '--', folder};
  elseif nargin >= 3
    for k = 1:numel(varargin)
      flag = varargin{k};
      if ~ischar(flag) || size(flag, 1) ~= 1 || ~strncmp(flag, '--', 2)
        error('meshreg_report:badFlag', ...
              'Argument %d (flag) must be a char row starting with ''--''.', k + 3);
      end
    end
    arguments = [{'register', '--quiet', '--report', ['--out=' folder]}, varargin, ...
                 {'--', template, target}];
  else
    print_usage();
  end
  [status, output] = system([shell_words([{program()}, arguments]) ' 2>&1']);
  if status == 127
    error('meshreg_report:noProgram', ['The meshreg program was not found: set ' ...
          'MESHREG_PROGRAM or put it on the PATH.']);
  elseif status ~= 0
    error('meshreg_report:failed', '%s', strtrim(output));
  end
  % The program warns (it does not fail) when a registration's page cannot be written.
  page = fullfile(folder, 'report.html');
  if ~exist(page, 'file')
    error('meshreg_report:failed', '%s', strtrim(output));
  end
end

function name = program()
  name = getenv('MESHREG_PROGRAM');
  if ~isempty(name)
    return;
  end
  module = which('pose_fit');
  if ~isempty(module)
    beside = fullfile(fileparts(module), '..', 'bin', 'meshreg');
    if exist(beside, 'file')
      name = beside;
      return;
    end
  end
  name = 'meshreg';
end

function text = shell_words(words)
  % Each word in single quotes (a quote inside as '\''): the shell runs the program with exactly
  % these arguments, whatever characters a file name holds.
  quoted = cellfun(@(w) ['''' strrep(w, '''', '''\''''') ''''], words, 'UniformOutput', false);
  text = strjoin(quoted, ' ');
end

% Octave is one-based: a message names rows and columns as Octave indexes them, and face values
% (zero-based by contract) only as values with their range, never as positions.
%!test
%! [V, F] = mesh_read(meshreg_data('head.off'));
%! bad = V + single(0);
%! bad(6, 2) = NaN;
%! faces = F + int32(0);
%! faces(8, 3) = int32(size(V, 1));
%! cases = {bad, F, 'element (6, 2) is NaN';
%!          V, faces, sprintf('element (8, 3) is %d', size(V, 1))};
%! for k = 1:rows(cases)
%!   try
%!     register_rigid(cases{k, 1}, cases{k, 2}, V, F, struct('verbose', false));
%!     error('test:noError', 'case %d was accepted', k);
%!   catch err
%!     assert(! isempty(strfind(err.message, cases{k, 3})), err.message);
%!   end
%! end

function limits = render_meshes_png(filename, varargin)
%RENDER_MESHES_PNG  Write a PNG picture of triangle meshes, coloured per vertex by a value.
%   render_meshes_png(FILENAME, {V, F, values}) draws one mesh: V is n x 3 positions, F m x 3
%   zero-based triangles (as mesh_read returns them) and values n x 1 numbers (for example the
%   distance of each vertex to a target surface) that colour the vertices through a colour map,
%   from dark blue (low) over green to yellow (high), smoothly across each triangle. Leave the
%   values out ({V, F}) or pass [] for a plain shaded mesh.
%
%   render_meshes_png(FILENAME, {V1, F1, values1}, {V2, F2, values2}) draws two meshes (any
%   number works), side by side in panels of equal width at one common scale, so that their
%   sizes compare; or, with 'layout', 'overlay', in one panel in their common coordinates (for
%   example a registered template over its target: where both are, the nearer surface shows).
%   Meshes without values are drawn in light grey, the second in orange, the third in blue.
%
%   limits = render_meshes_png(...) returns the [low high] values that the ends of the colour
%   map stand for. When any mesh has values, a colour bar runs up the right edge of the picture
%   from low to high (without numbers: the picture holds no text).
%
%   Options, as name-value pairs after the meshes:
%     'layout'      'side' (default) or 'overlay'
%     'view'        [azimuth elevation] in degrees (default [0 0]: looking along -z, y up).
%                   A positive azimuth turns the meshes about the vertical y axis so that
%                   their front (+z) swings to the right and their -x side comes into view; a
%                   positive elevation then shows them from above
%     'size'        [height width] of the picture in pixels (default [600 800])
%     'limits'      [low high] colour limits (default: the range of all values)
%     'background'  [r g b] from 0 to 1 (default white)
%
%   The picture is made in plain MATLAB/Octave code: an orthographic projection, a z-buffer
%   rasteriser with per-vertex colours shaded by a light at the camera (both sides of a surface
%   are lit), written with imwrite whole or not at all (see write_file_atomically): a write that
%   fails, for example on a full disk, raises an error and leaves the previous file as it was.
%   It needs no graphics window, display or toolkit, so it works in octave-cli on a machine
%   without a screen, and in MATLAB with -nodisplay.
%
%      [V, F] = mesh_read(meshreg_data('head.off'));
%      height = double(V(:, 2));
%      render_meshes_png('head.png', {V, F, height}, {V, F}, 'view', [30 10]);
%
%   See also MESH_READ, VERTEX_NORMALS.

  [meshes, options] = split_arguments(varargin);
  if isempty(meshes)
    error('render_meshes_png:meshes', 'Give at least one mesh as {V, F} or {V, F, values}.');
  end
  height = options.size(1);
  width = options.size(2);
  count = numel(meshes);

  % Camera: rotate every mesh into view coordinates (x right, y up, z towards the camera).
  az = options.view(1) * pi / 180;
  el = options.view(2) * pi / 180;
  turn = [cos(az) 0 sin(az); 0 1 0; -sin(az) 0 cos(az)];
  tilt = [1 0 0; 0 cos(el) -sin(el); 0 sin(el) cos(el)];
  R = tilt * turn;

  has_values = false;
  all_values = zeros(0, 1);
  for k = 1:count
    meshes{k}.P = double(meshes{k}.V) * R';
    meshes{k}.L = vertex_normals(meshes{k}.V, meshes{k}.F) * R';
    if ~isempty(meshes{k}.values)
      has_values = true;
      all_values = [all_values; meshes{k}.values(isfinite(meshes{k}.values))];
    end
  end
  limits = options.limits;
  if isempty(limits)
    if isempty(all_values)
      limits = [0 1];
    else
      limits = [min(all_values) max(all_values)];
    end
  end
  if limits(2) <= limits(1)
    limits = limits(1) + [-0.5 0.5];
  end

  % Panels: one per mesh side by side, or one for all; a strip on the right for the colour bar.
  bar_width = 0;
  if has_values
    bar_width = max(12, round(width / 40));
  end
  margin = max(4, round(min(height, width) / 30));
  if strcmp(options.layout, 'overlay')
    panels = 1;
    panel_of = ones(1, count);
  else
    panels = count;
    panel_of = 1:count;
  end
  panel_width = (width - bar_width - 2 * margin * (bar_width > 0)) / panels;

  % One scale for all panels: the largest that fits every panel's content.
  low = inf(panels, 2);
  high = -inf(panels, 2);
  for k = 1:count
    if ~isempty(meshes{k}.P)
      p = panel_of(k);
      low(p, :) = min([low(p, :); meshes{k}.P(:, 1:2)], [], 1);
      high(p, :) = max([high(p, :); meshes{k}.P(:, 1:2)], [], 1);
    end
  end
  extent = max(high - low, eps);
  scale = min(min((panel_width - 2 * margin) ./ extent(:, 1)), ...
              min((height - 2 * margin) ./ extent(:, 2)));
  if ~isfinite(scale) || scale <= 0
    scale = 1;
  end

  depth = -inf(height, width);
  canvas = repmat(reshape(options.background, 1, 1, 3), [height width 1]);
  plain = [0.82 0.82 0.82; 0.98 0.62 0.30; 0.45 0.65 0.95];
  for k = 1:count
    m = meshes{k};
    if isempty(m.F) || isempty(m.P)
      continue;
    end
    p = panel_of(k);
    centre = (low(p, :) + high(p, :)) / 2;
    % Screen coordinates: column x, row y (down), pixel centres at whole numbers.
    sx = (p - 0.5) * panel_width + (m.P(:, 1) - centre(1)) * scale + 0.5;
    sy = height / 2 - (m.P(:, 2) - centre(2)) * scale + 0.5;
    sz = m.P(:, 3);
    if isempty(m.values)
      base = repmat(plain(mod(k - 1, size(plain, 1)) + 1, :), size(m.P, 1), 1);
    else
      base = colour_map((m.values - limits(1)) / (limits(2) - limits(1)));
    end
    % Headlight: lit by how squarely a surface faces the camera, either side.
    light = 0.3 + 0.7 * abs(m.L(:, 3));
    light(all(m.L == 0, 2)) = 0.6;
    shade = base .* repmat(light, 1, 3);
    [depth, canvas] = rasterise(depth, canvas, sx, sy, sz, double(m.F) + 1, shade);
  end

  if has_values
    canvas = draw_colour_bar(canvas, bar_width, margin);
  end
  picture = uint8(round(255 * min(max(canvas, 0), 1)));
  write_file_atomically(filename, @(name) write_checked_png(picture, name, filename));
end

function write_checked_png(picture, name, filename)
  % imwrite only warns when it cannot write everything (a full disk) and leaves a truncated
  % file; a warning switched off leaves no trace at all. So a warning is a failure, and the file
  % is read back before it may replace the previous picture.
  [previous_message, previous_identifier] = lastwarn();
  lastwarn('');
  imwrite(picture, name);
  warned = lastwarn();
  lastwarn(previous_message, previous_identifier);
  if ~isempty(warned)
    error('render_meshes_png:cannotWrite', 'File ''%s'' could not be written: %s', filename, warned);
  end
  try
    written = imread(name);
  catch
    written = [];
  end
  if ~isequal(written, picture)
    error('render_meshes_png:cannotWrite', ...
          'File ''%s'' could not be written: the PNG written does not read back as the picture.', ...
          filename);
  end
end

function [meshes, options] = split_arguments(arguments)
  options = struct('layout', 'side', 'view', [0 0], 'size', [600 800], 'limits', [], ...
                   'background', [1 1 1]);
  meshes = {};
  k = 1;
  while k <= numel(arguments) && iscell(arguments{k})
    meshes{end + 1} = check_mesh(arguments{k}, numel(meshes) + 1);
    k = k + 1;
  end
  while k <= numel(arguments)
    name = arguments{k};
    if ~ischar(name) || k == numel(arguments)
      error('render_meshes_png:option', ...
            'Options come as name-value pairs after the meshes (argument %d).', k + 1);
    end
    value = arguments{k + 1};
    switch lower(name)
      case 'layout'
        if ~ischar(value) || ~any(strcmpi(value, {'side', 'overlay'}))
          error('render_meshes_png:option', 'layout must be ''side'' or ''overlay''.');
        end
        options.layout = lower(value);
      case 'view'
        require_numbers(value, 2, 'view');
        options.view = double(value(:)');
      case 'size'
        require_numbers(value, 2, 'size');
        if any(value < 16) || any(value ~= round(value))
          error('render_meshes_png:option', 'size must be whole numbers of pixels, 16 or more.');
        end
        options.size = double(value(:)');
      case 'limits'
        require_numbers(value, 2, 'limits');
        options.limits = double(value(:)');
      case 'background'
        require_numbers(value, 3, 'background');
        options.background = min(max(double(value(:)'), 0), 1);
      otherwise
        error('render_meshes_png:option', 'Unknown option ''%s''.', name);
    end
    k = k + 2;
  end
end

function require_numbers(value, count, name)
  if ~isnumeric(value) || ~isreal(value) || numel(value) ~= count || ~all(isfinite(value(:)))
    error('render_meshes_png:option', '%s must be %d finite numbers.', name, count);
  end
end

function mesh = check_mesh(parts, number)
  if numel(parts) < 2 || numel(parts) > 3
    error('render_meshes_png:meshes', 'Mesh %d must be {V, F} or {V, F, values}.', number);
  end
  V = parts{1};
  F = parts{2};
  if ~isnumeric(V) || ~isreal(V) || size(V, 2) ~= 3 || ndims(V) ~= 2
    error('render_meshes_png:meshes', 'Mesh %d: V must be an n x 3 matrix.', number);
  end
  values = [];
  if numel(parts) == 3 && ~isempty(parts{3})
    if ~isnumeric(parts{3}) || ~isreal(parts{3}) || numel(parts{3}) ~= size(V, 1)
      error('render_meshes_png:meshes', 'Mesh %d: values must have one number per vertex.', ...
            number);
    end
    values = double(parts{3}(:));
  end
  % vertex_normals checks F against the vertices.
  mesh = struct('V', V, 'F', F, 'values', values);
end

function [depth, canvas] = rasterise(depth, canvas, sx, sy, sz, I, shade)
  % Z-buffer fill of triangles I (one-based rows) with colours interpolated from the corners.
  % Triangles are handled in groups by the size of their bounding box: a group with boxes up to
  % s x s pixels tests s^2 candidate pixels per triangle at once; the few larger ones one by one.
  [height, width] = size(depth);
  x = sx(I);
  y = sy(I);
  x = reshape(x, [], 3);
  y = reshape(y, [], 3);
  left = max(ceil(min(x, [], 2)), 1);
  right = min(floor(max(x, [], 2)), width);
  top = max(ceil(min(y, [], 2)), 1);
  bottom = min(floor(max(y, [], 2)), height);
  span = max(right - left, bottom - top) + 1;
  visible = right >= left & bottom >= top;

  pixel = zeros(0, 1);
  z = zeros(0, 1);
  colour = zeros(0, 3);
  sizes = [1 2 4 8 16 32];
  done = false(size(span));
  for s = sizes
    group = find(visible & ~done & span <= s);
    done(group) = true;
    % Keep each batch to about a million candidate pixels.
    batch = max(1, floor(2 ^ 20 / s ^ 2));
    for first = 1:batch:numel(group)
      t = group(first:min(first + batch - 1, numel(group)));
      [u, v] = meshgrid(0:s - 1, 0:s - 1);
      cx = repmat(left(t), 1, s * s) + repmat(u(:)', numel(t), 1);
      cy = repmat(top(t), 1, s * s) + repmat(v(:)', numel(t), 1);
      owner = repmat(t, 1, s * s);
      inside = cx <= repmat(right(t), 1, s * s) & cy <= repmat(bottom(t), 1, s * s);
      [p, zz, cc] = fragments(cx(inside), cy(inside), owner(inside), x, y, sz, I, shade, height);
      pixel = [pixel; p];
      z = [z; zz];
      colour = [colour; cc];
    end
  end
  for t = find(visible & ~done)'
    [u, v] = meshgrid(left(t):right(t), top(t):bottom(t));
    [p, zz, cc] = fragments(u(:), v(:), repmat(t, numel(u), 1), x, y, sz, I, shade, height);
    pixel = [pixel; p];
    z = [z; zz];
    colour = [colour; cc];
  end

  % The nearest fragment of each pixel, where it is nearer than what the picture already holds.
  [~, order] = sortrows([pixel -z]);
  pixel = pixel(order);
  z = z(order);
  colour = colour(order, :);
  nearest = [true; diff(pixel) ~= 0];
  pixel = pixel(nearest);
  z = z(nearest);
  colour = colour(nearest, :);
  wins = z > depth(pixel);
  pixel = pixel(wins);
  depth(pixel) = z(wins);
  plane = height * width;
  for c = 1:3
    canvas(pixel + (c - 1) * plane) = colour(wins, c);
  end
end

function [pixel, z, colour] = fragments(px, py, t, x, y, sz, I, shade, height)
  % The candidate pixels (px, py) that lie in their triangle t, with depth and colour. Columns
  % always: a batch of one triangle hands over rows.
  px = px(:);
  py = py(:);
  t = t(:);
  x1 = x(t, 1); x2 = x(t, 2); x3 = x(t, 3);
  y1 = y(t, 1); y2 = y(t, 2); y3 = y(t, 3);
  area = (y2 - y3) .* (x1 - x3) + (x3 - x2) .* (y1 - y3);
  w1 = ((y2 - y3) .* (px - x3) + (x3 - x2) .* (py - y3)) ./ area;
  w2 = ((y3 - y1) .* (px - x3) + (x1 - x3) .* (py - y3)) ./ area;
  w3 = 1 - w1 - w2;
  tolerance = -1e-9;
  in = area ~= 0 & w1 >= tolerance & w2 >= tolerance & w3 >= tolerance;
  t = t(in); w1 = w1(in); w2 = w2(in); w3 = w3(in);
  pixel = py(in) + (px(in) - 1) * height;
  a = I(t, 1); b = I(t, 2); c = I(t, 3);
  z = w1 .* sz(a) + w2 .* sz(b) + w3 .* sz(c);
  colour = repmat(w1, 1, 3) .* shade(a, :) + repmat(w2, 1, 3) .* shade(b, :) + ...
           repmat(w3, 1, 3) .* shade(c, :);
end

function rgb = colour_map(t)
  % Dark blue over teal and green to yellow, even in lightness; NaN values are mid grey.
  anchors = [0.27 0.00 0.33; 0.23 0.32 0.55; 0.13 0.57 0.55; 0.37 0.79 0.38; 0.99 0.91 0.14];
  t = t(:);
  missing = isnan(t);
  t(missing) = 0;
  t = min(max(t, 0), 1);
  position = t * (size(anchors, 1) - 1) + 1;
  below = min(floor(position), size(anchors, 1) - 1);
  fraction = position - below;
  rgb = anchors(below, :) .* repmat(1 - fraction, 1, 3) + anchors(below + 1, :) .* ...
        repmat(fraction, 1, 3);
  rgb(missing, :) = 0.5;
end

function canvas = draw_colour_bar(canvas, bar_width, margin)
  [height, width, ~] = size(canvas);
  bar_rows = (margin + 1):(height - margin);
  bar_columns = (width - margin - bar_width + 1):(width - margin);
  t = linspace(1, 0, numel(bar_rows))';
  bar = reshape(colour_map(t), numel(bar_rows), 1, 3);
  canvas(bar_rows, bar_columns, :) = repmat(bar, [1 numel(bar_columns) 1]);
  frame = [bar_rows(1) bar_rows(end)];
  canvas(frame, bar_columns, :) = 0;
  canvas(bar_rows, bar_columns([1 end]), :) = 0;
end

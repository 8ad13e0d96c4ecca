% Prints every variable of a MAT file as Octave loads it, in the line format
% of dump_scipy.py.
function dump_octave(file)
  s = load(file);
  vars = fieldnames(s);
  for k = 1:numel(vars)
    dump_value(vars{k}, s.(vars{k}));
  end
end

function dump_value(path, v)
  if isstruct(v)
    f = fieldnames(v);
    printf('%s struct %d %d:%s\n', path, rows(v), columns(v), sprintf(' %s', f{:}));
    for k = 1:numel(f)
      dump_value([path '.' f{k}], v.(f{k}));
    end
    return;
  end
  r = rows(v);
  c = columns(v);
  switch class(v)
    case {'int16', 'int32'}
      fmt = ' %d';
      vals = double(v(:));
    case 'single'
      fmt = ' %.9g';
      vals = double(v(:));
    case 'double'
      fmt = ' %.17g';
      vals = v(:);
    case 'char'
      fmt = ' %d';
      if r == 1
        % One row of text is held as UTF-8 bytes: back to UTF-16 code units.
        vals = double(typecast(unicode2native(v, 'UTF-16LE'), 'uint16'));
        c = numel(vals);
      else
        vals = double(v(:));
      end
    otherwise
      error('unexpected class %s at %s', class(v), path);
  end
  text = '';
  if ~isempty(vals)
    text = sprintf(fmt, vals);
  end
  printf('%s %s %d %d:%s\n', path, class(v), r, c, text);
end

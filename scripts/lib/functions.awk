# Reads C++ sources formatted as .clang-format says and prints one line per
# function definition (members and those in namespaces alike; a lambda
# counts as part of the function it is in):
#
#   FUNC file first-line last-line lines name
#
# and, when NAMES holds a blank-separated list of identifiers, one line per
# use of such a name inside a function other than as a member (after ".",
# "->" or "::"):
#
#   USE file line function name
#
# and one line per variable of static storage that is not a constant: one
# declared outside every function, class and initializer (in a namespace or
# at file level, "static" or not), or declared "static" inside a function:
#
#   STATE file line function name declaration
#
# with function empty for the first kind. A constant is declared constexpr,
# or const where the const applies to the variable itself (a pointer to
# const is not one); a "static" that opens a lambda counts as a variable.
# Declarations whose initializer is in parentheses alone, as in
# "T x(1);", read as function declarations and are not listed.
#
# the fields separated by tabs.
#
# Comments, string and character literals are left out before anything is
# looked at; preprocessor lines too.
BEGIN {
  n = split(NAMES, list, " ")
  for (i = 1; i <= n; i++) wanted[list[i]] = 1
}
FNR == 1 { depth = 0; infunc = 0; decl = ""; declline = 0; incomment = 0; enclosed = 0; aftertype = 0 }
{
  line = $0
  # The parts of the line that are code.
  code = ""
  i = 1
  len = length(line)
  if (!incomment && line ~ /^[ \t]*#/) next
  while (i <= len) {
    c = substr(line, i, 1)
    two = substr(line, i, 2)
    if (incomment) {
      if (two == "*/") { incomment = 0; i += 2 } else i++
      continue
    }
    if (two == "//") break
    if (two == "/*") { incomment = 1; i += 2; continue }
    if (c == "\"" || c == "'") {
      # A literal: skipped to its closing quote, escapes included.
      q = c
      i++
      while (i <= len && substr(line, i, 1) != q) i += substr(line, i, 1) == "\\" ? 2 : 1
      i++
      code = code " "
      continue
    }
    code = code c
    i++
  }
  touched = infunc
  for (i = 1; i <= length(code); i++) {
    c = substr(code, i, 1)
    if (c == "{") {
      kind[depth] = blockkind(decl)
      if (kind[depth] ~ /[ia]/) { saved[depth] = decl; savedline[depth] = declline }
      if (kind[depth] != "n") enclosed++
      if (!infunc && isfunction(decl)) {
        infunc = 1
        funcdepth = depth
        funcstart = declline ? declline : FNR
        funcname = nameof(decl)
        touched = 1
      }
      depth++
      decl = ""
      declline = 0
    } else if (c == "}") {
      depth--
      if (kind[depth] != "n") enclosed--
      if (infunc && depth == funcdepth) {
        printf "FUNC\t%s\t%d\t%d\t%d\t%s\n", FILENAME, funcstart, FNR, FNR - funcstart + 1, funcname
        infunc = 0
      }
      decl = ""
      declline = 0
      # An initializer's declaration goes on after it; so does that of a
      # variable of a class defined in it.
      if (kind[depth] == "i") { decl = saved[depth] "{} "; declline = savedline[depth] }
      if (kind[depth] == "a") { decl = saved[depth] "value "; declline = savedline[depth] }
      if (kind[depth] == "t" && enclosed == 0) aftertype = 1
    } else if (c == ";") {
      if (infunc || enclosed == 0) variable(decl, declline ? declline : FNR)
      decl = ""
      declline = 0
      aftertype = 0
    } else {
      if (decl == "" && c !~ /[ \t]/) declline = FNR
      if (decl != "" || c !~ /[ \t]/) decl = decl c
    }
  }
  decl = decl " "
  if (touched && n > 0) uses(code)
}

# True when the text before a "{" is the head of a function definition:
# it ends in a parameter list (perhaps followed by qualifiers or a
# constructor's initializers) and is no statement, type or namespace.
function isfunction(d) {
  sub(/[ \t]+$/, "", d)
  if (d ~ /^(if|for|while|switch|catch|else|do|try|return|namespace|struct|class|enum|union)([^A-Za-z0-9_]|$)/) return 0
  if (d ~ /^(template[ \t]*<.*>[ \t]*)?(struct|class|union)[ \t]/) return 0
  if (d ~ /=[ \t]*(\[|\{)/) return 0
  return d ~ /\)[ \t]*(const|noexcept|override|final|[ \t])*$/ || d ~ /\)[ \t]*:[ \t]*[A-Za-z_]/
}

# What a "{" opens, by the text before it: "n" a namespace or linkage
# block, "t" a class or enumeration, "i" the initializer of a variable
# (of one declared static, inside a function), "a" that of a parameter's
# default value, "f" a function or a block inside one.
function blockkind(d,    opens, closes) {
  sub(/^[ \t]+/, "", d)
  sub(/[ \t]+$/, "", d)
  if (infunc) return d ~ /^static[ \t]/ ? "i" : "f"
  opens = gsub(/\(/, "(", d)
  closes = gsub(/\)/, ")", d)
  if (opens > closes) return "a"
  if (d ~ /^(inline[ \t]+)?namespace([^A-Za-z0-9_]|$)/ || d ~ /^extern[ \t]*$/) return "n"
  if (isfunction(d)) return "f"
  if (d ~ /^(template[ \t]*<.*>[ \t]*)?(struct|class|union|enum)([^A-Za-z0-9_]|$)/) return "t"
  return d == "" ? "f" : "i"
}

# Reports the declaration d, ended by a ";", when it is that of a variable
# of static storage that is not a constant.
function variable(d, at,    head, name) {
  sub(/^[ \t]+/, "", d)
  sub(/[ \t]+$/, "", d)
  if (d == "") return
  if (infunc) {
    if (d !~ /^(static|thread_local)[ \t]/) return
  } else if (!aftertype) {
    if (d ~ /^(using|typedef|template|friend|static_assert|extern|namespace|struct|class|union|enum)([^A-Za-z0-9_]|$)/) return
    # A function's declaration: its parameter list ends it.
    if (d ~ /^[^=]*\(/ && d ~ /\)[ \t]*(const|noexcept|override|final|[ \t])*$/) return
  }
  # What comes before the initializer (or array bounds): type and name.
  head = d
  sub(/[ \t]*(=|\{|\[).*$/, "", head)
  if (!match(head, /[A-Za-z_][A-Za-z0-9_]*$/)) return
  name = substr(head, RSTART, RLENGTH)
  head = substr(head, 1, RSTART - 1)
  if (constant(head)) return
  printf "STATE\t%s\t%d\t%s\t%s\t%s\n", FILENAME, at, infunc ? funcname : "", name, d
}

# True when the type part of a declaration makes its variable a constant.
function constant(head) {
  if (head ~ /(^|[^A-Za-z0-9_])constexpr([^A-Za-z0-9_]|$)/) return 1
  # Past the last pointer, if any, the variable itself must be const.
  if (match(head, /\*[^*]*$/)) head = substr(head, RSTART)
  return head ~ /(^|[^A-Za-z0-9_])const([^A-Za-z0-9_]|$)/
}

# The function's name: the identifier before the first "(" of its head
# (an operator's name with its symbol).
function nameof(d,    head) {
  head = d
  if (match(head, /operator[^(]*\(/)) return substr(head, RSTART, RLENGTH - 1)
  sub(/\(.*/, "", head)
  sub(/[ \t]+$/, "", head)
  if (match(head, /[A-Za-z_~][A-Za-z0-9_:~]*$/)) return substr(head, RSTART, RLENGTH)
  return head
}

function uses(text,    rest, before, word) {
  rest = text
  before = ""
  while (match(rest, /[A-Za-z_][A-Za-z0-9_]*/)) {
    word = substr(rest, RSTART, RLENGTH)
    before = substr(rest, 1, RSTART - 1)
    if ((word in wanted) && before !~ /(\.|->|::)[ \t]*$/)
      printf "USE\t%s\t%d\t%s\t%s\n", FILENAME, FNR, funcname, word
    rest = substr(rest, RSTART + RLENGTH)
  }
}

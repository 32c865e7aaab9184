// The completion scripts. Each asks the program itself for the candidates through the
// hidden __complete command, so they stay right as commands and flags change. The words
// typed are passed to it as arguments, never evaluated by the shell.
#include <algorithm>
#include <string>

#include "cli/internal.h"
#include "support/ascii.h"

namespace odx::cli {
namespace {

// Makes a shell completion script by filling one of four templates with the program's name.
// completionScript copies the template for the shell, then swaps its placeholders for the name in
// the form each place needs: a function name, comment text, a quoted word or the zsh header. The
// templates read one answer format: a candidate on each line, with an optional tab and
// description, and a line of ":" and a number. In Bash, Zsh and PowerShell, value 1 in that number
// drops the candidates, and value 4 holds back file names when there are none.
constexpr std::string_view kBash = R"SCRIPT(# bash completion for @PROGRAM@
#
# Load it in the current shell with:  source <(@PROGRAM@ completion bash)

__@IDENT@_complete() {
    local i word join=0 out line directive=0 cur strip
    local -a words=()
    # Readline splits words at "=" and ":"; glue the pieces back so that the program sees
    # the words as they will be passed, such as --output=json.
    for (( i = 1; i <= COMP_CWORD; i++ )); do
        word=${COMP_WORDS[i]}
        if (( ${#words[@]} > 0 )) && [[ $word == "=" || $word == ":" ]]; then
            words[${#words[@]}-1]+=$word
            join=1
        elif (( join )); then
            words[${#words[@]}-1]+=$word
            join=0
        else
            words+=("$word")
        fi
    done
    (( ${#words[@]} > 0 )) || words=("")
    # Readline replaces only the part after the last "=" or ":", so a candidate for the whole
    # glued word (--output=json) loses what comes before it.
    cur=${COMP_WORDS[COMP_CWORD]}
    [[ $cur == "=" || $cur == ":" ]] && cur=
    strip=$(( ${#words[${#words[@]}-1]} - ${#cur} ))

    out=$("${COMP_WORDS[0]}" __complete "${words[@]}" 2>/dev/null) || return 0
    COMPREPLY=()
    while IFS= read -r line; do
        case $line in
            "") ;;
            :*) directive=${line#:} ;;
            *) line=${line%%$'\t'*}; COMPREPLY+=("${line:strip}") ;;
        esac
    done <<<"$out"
    [[ $directive =~ ^[0-9]+$ ]] || directive=0
    if (( directive & 1 )); then
        COMPREPLY=()
        return 0
    fi
    if (( ${#COMPREPLY[@]} == 0 && (directive & 4) )); then
        compopt +o default 2>/dev/null
    fi
    return 0
}

complete -o default -F __@IDENT@_complete @NAME@
)SCRIPT";

// _describe splits an entry at its first unescaped colon, so colons in the candidate are escaped
// first: "a:b", a tab and "Text" become "a\:b:Text". The slice of words ends at CURRENT, so words
// after the cursor aren't sent. The test at the end serves both ways of loading: autoloaded from
// $fpath, the file's text first runs as the function itself and must complete at once; sourced, it
// only registers the function.
constexpr std::string_view kZsh = R"SCRIPT(@COMPDEF@
# zsh completion for @PROGRAM@
#
# Load it in the current shell with:  source <(@PROGRAM@ completion zsh)

_@IDENT@() {
    local out line name desc directive=0
    local -a lines candidates
    out=$("${words[1]}" __complete "${(@)words[2,CURRENT]}" 2>/dev/null) || return 1
    lines=("${(@f)out}")
    for line in "${lines[@]}"; do
        if [[ $line == :* ]]; then
            directive=${line#:}
        elif [[ -n $line ]]; then
            name=${line%%$'\t'*}
            name=${name//:/\\:}
            if [[ $line == *$'\t'* ]]; then
                desc=${line#*$'\t'}
                candidates+=("${name}:${desc}")
            else
                candidates+=("${name}")
            fi
        fi
    done
    [[ $directive == <-> ]] || directive=0
    (( directive & 1 )) && return 1
    if (( ${#candidates} )); then
        _describe -t values 'completions' candidates
        return
    fi
    (( directive & 4 )) && return 1
    _files
}

if [[ "${funcstack[1]}" == "_@IDENT@" ]]; then
    _@IDENT@ "$@"
else
    compdef _@IDENT@ @NAME@
fi
)SCRIPT";

// Registering with -f turns off fish's own file names, so the function calls __fish_complete_path
// itself, and only when nothing was found and the directive is 0. The -e line before it erases
// earlier completions for the name, so that loading the script again doesn't add to them.
// "$current" is quoted so that an empty word still reaches the program as an argument. Lines are
// printed with their tab, which fish reads as the start of the description.
constexpr std::string_view kFish = R"SCRIPT(# fish completion for @PROGRAM@
#
# Load it in the current shell with:  @PROGRAM@ completion fish | source

function __@IDENT@_candidates
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l program $tokens[1]
    set -e tokens[1]
    set -l lines ($program __complete $tokens "$current" 2>/dev/null)
    or return
    set -l directive 0
    set -l found 0
    for line in $lines
        if string match -q -- ':*' $line
            set directive (string sub -s 2 -- $line)
        else if test -n "$line"
            set found 1
            printf '%s\n' $line
        end
    end
    if test $found -eq 0; and test "$directive" = 0
        __fish_complete_path "$current"
    end
end

complete -c @NAME@ -e
complete -c @NAME@ -f -a '(__@IDENT@_candidates)'
)SCRIPT";

// Elements that start at or after the cursor are left out, so the program sees only what was typed
// before it. CompletionResult refuses an empty tooltip, so a candidate without a description uses
// its own text. The early returns give '' rather than nothing, because PowerShell completes file
// names when a completer returns nothing.
constexpr std::string_view kPowerShell = R"SCRIPT(# PowerShell completion for @PROGRAM@
#
# Load it in the current shell with:  @PROGRAM@ completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName @NAME@ -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    $elements = @($commandAst.CommandElements | Where-Object { $_.Extent.StartOffset -lt $cursorPosition })
    $program = $elements[0].ToString()
    $words = @()
    foreach ($element in ($elements | Select-Object -Skip 1)) { $words += $element.ToString() }
    if ($wordToComplete -eq '') {
        # Before 7.3 PowerShell drops an empty argument to a native program.
        if ($PSVersionTable.PSVersion -lt [version]'7.3.0') { $words += '""' } else { $words += '' }
    }

    $directive = 0
    $results = @()
    foreach ($line in @(& $program __complete @words 2>$null)) {
        if ($line -like ':*') {
            $number = $line.Substring(1) -as [int]
            if ($null -ne $number) { $directive = $number }
            continue
        }
        if ($line -eq '') { continue }
        $parts = $line -split "`t", 2
        $description = if ($parts.Count -gt 1 -and $parts[1]) { $parts[1] } else { $parts[0] }
        $results += [System.Management.Automation.CompletionResult]::new($parts[0], $parts[0], 'ParameterValue', $description)
    }
    if (($directive -band 1) -ne 0) { return '' }
    if ($results.Count -eq 0 -and ($directive -band 4) -ne 0) { return '' }
    $results
}
)SCRIPT";

// Letters, digits and underscores: safe in a shell function name.
std::string identifier(std::string_view program) {
  std::string out(program);
  for (char& c : out) {
    // Works byte by byte, so "my-tool" gives "my_tool" and a UTF-8 letter of two bytes gives two
    // underscores. A leading digit may stay, since the templates put an underscore before the
    // identifier.
    if (!isAlphanumericASCII(c)) c = '_';
  }
  return out;
}

// The program's name where it stands in comments: nothing that could end the comment.
std::string commentName(std::string_view program) {
  std::string out(program);
  for (char& c : out) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 names
    // would turn into underscores.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  }
  return out;
}

// The first line of the zsh script, which compinit reads when the script lies in a folder of
// $fpath: "#compdef" and the names it completes, split at blanks and taken as written, quotes and
// all. A name that the line cannot carry (a control character, "=", a leading "-") gets
// "#autoload": the script then registers itself only when it is sourced.
std::string compdefLine(std::string_view program) {
  const bool plain = !program.empty() && !program.starts_with('-') &&
                     std::none_of(program.begin(), program.end(), [](char c) {
                       // A blank (0x20) fails here though commentName keeps it: "my tool" would be
                       // read as two names, so it gets "#autoload", as an empty name does.
                       return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '=';
                     });
  return plain ? "#compdef " + std::string(program) : "#autoload";
}

// Bash and Zsh have no escape inside single quotes, so the quote is closed, an escaped one added
// and a new one opened: it's becomes 'it'\''s'. Fish takes \' and PowerShell a doubled quote.
std::string singleQuoted(std::string_view text, Shell shell) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      switch (shell) {
        case Shell::Bash:
        case Shell::Zsh:
          out += "'\\''";
          break;
        case Shell::Fish:
          out += "\\'";
          break;
        case Shell::PowerShell:
          out += "''";
          break;
      }
    } else if (c == '\\' && shell == Shell::Fish) {
      // Only Fish reads a backslash as an escape inside single quotes; the other shells take it as
      // it is.
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out + "'";
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains from isn't
  // replaced again without end. from must not be empty, as an empty match would be found forever.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string completionScript(Shell shell, std::string_view program) {
  std::string script;
  switch (shell) {
    case Shell::Bash:
      script = kBash;
      break;
    case Shell::Zsh:
      script = kZsh;
      break;
    case Shell::Fish:
      script = kFish;
      break;
    case Shell::PowerShell:
      script = kPowerShell;
      break;
  }
  // This placeholder stands only in the zsh template; for the other shells the pass changes
  // nothing.
  replaceAll(script, "@COMPDEF@", compdefLine(program));
  replaceAll(script, "@IDENT@", identifier(program));
  replaceAll(script, "@PROGRAM@", commentName(program));
  replaceAll(script, "@NAME@", singleQuoted(program, shell));
  return script;
}

}  // namespace odx::cli

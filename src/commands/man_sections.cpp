/*
 * Supplies the fixed reference text for the whole program as three titled sections, each a list of
 * pairs: a term and the prose that explains it. It is plain data, built without reading the
 * environment, the disk or any constant of the program. The defaults, limits, paths and file modes
 * in the sentences are therefore copies, such as the 30 and 60 seconds, the 300ms and the 4 MiB.
 * When the code behind one of them changes, its sentence must be changed by hand, because nothing
 * here ties the two together.
 */
#include "commands/man_sections.h"

namespace odx::commands {

// Keeps no state between calls: each call builds a new vector, so a caller may reorder or extend
// its own without affecting another's.
std::vector<cli::ManSection> manSections() {
  // The braces nest as list of sections, then title and entries, then term and text. Neighbouring
  // string literals are joined with nothing between them, so a piece that continues on the next
  // line has to end in its own space: without it, "a network " and "failure" would read "a
  // networkfailure". A comma ends a text, and a doubled backslash in a Windows path yields a
  // single one.
  return {
      {"EXIT STATUS",
       {
           {"0", "The command succeeded, or help or the version was shown."},
           {"1",
            "Anything failed: a mistyped command or flag, a refused value, no key, a network "
            "failure or an error answer of the API. Standard error says what, in one line that "
            "begins with \"Error:\"."},
           {"130",
            "Ctrl-C ended it: the process ends by SIGINT, which the shell reports as 130. What "
            "it had printed stays."},
       }},
      // One entry for each variable that ondrix reads, as the README's table of the
      // configuration names it.
      {"ENVIRONMENT",
       {
           {"ODX_API_KEY", "An API key to use instead of the saved one, for this process only."},
           {"ODX_API_URL",
            "The API's base address instead of the service's, such as the sandbox's "
            "http://127.0.0.1:8725/v1."},
           {"ODX_CONNECT_TIMEOUT",
            "Seconds to wait for a connection to the service before giving up (default 30)."},
           {"ODX_LOW_SPEED_TIME",
            "Seconds an answer may arrive at less than one byte a second before the request "
            "fails (default 60; 0 waits for ever)."},
           {"ODX_COMPLETION_WAIT",
            "How long a Tab waits for the service's names, such as 1s (default 300ms, at most a "
            "minute)."},
           {"ODX_DEBUG",
            "api prints a line on standard error for each request as it ends: its method, path "
            "and query, the status, the protocol, the time it took and the size of the answer, "
            "and for a retry when and why it is sent again; never the key or a body."},
           {"SSL_CERT_FILE",
            "A file of PEM certificates to trust instead of the system's file, a regular file "
            "of at most 4 MiB. Certificates are always checked."},
           {"SSL_CERT_DIR",
            "A folder of certificates under hashed names (as openssl rehash makes them) to "
            "trust instead of the system's folder."},
           {"https_proxy, no_proxy",
            "The proxy that requests to the service go through, and the hosts they reach "
            "without it."},
           {"XDG_CONFIG_HOME",
            "The configuration folder, which holds the saved key (default ~/.config)."},
           {"XDG_CACHE_HOME",
            "The cache folder, which holds the names that Tab completion keeps (default "
            "~/.cache)."},
       }},
      {"FILES",
       {
           {"$XDG_CONFIG_HOME/ondrix/api-key",
            "The key that ondrix key save stores and ondrix key forget deletes (else "
            "~/.config/ondrix/api-key; on Windows %AppData%\\ondrix\\api-key), a file only you "
            "can read (mode 0600, in a folder only you can open, 0700). A key file that another "
            "user owns or others may change or read, or that lies in a folder another user owns or "
            "others may change, is not used."},
           {"$XDG_CACHE_HOME/ondrix/",
            "The names of your account that Tab completion keeps for 60 seconds, a file for "
            "each kind and domain (else ~/.cache/ondrix; on Windows %LocalAppData%\\ondrix): "
            "names only, never the key, but a digest of it, so that names kept for one key are "
            "never offered for another. A folder that another user owns or others may write is "
            "neither read nor written."},
       }},
  };
}

}  // namespace odx::commands

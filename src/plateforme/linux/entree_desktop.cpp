#include "plateforme/linux/entree_desktop.hpp"

#include "base/texte_utf8.hpp"

namespace ivorel::plateforme {

namespace {

// One argument of an Exec line. Arguments with a reserved character are put
// in double quotes, inside which `"`, `` ` ``, `$` and `\` take a backslash;
// `%` (which starts a field code) is doubled everywhere. The file then
// escapes the backslashes once more as a string value.
std::string argument_exec(const std::string& argument, bool toujours_citer) {
    static const std::string reserves = " \t\n\"'\\><~|&;$*?#()`";
    bool citer = toujours_citer || argument.empty() || argument.find_first_of(reserves) != std::string::npos;
    std::string r;
    for (char c : argument) {
        if (citer && (c == '"' || c == '`' || c == '$' || c == '\\')) r += '\\';
        r += c;
        if (c == '%') r += '%';
    }
    return citer ? "\"" + r + "\"" : r;
}

}  // namespace

// GLib checks that the program named first exists, but looks for it without
// undoing the `%%` of its path: an entry whose program path holds a `%` would
// be refused. Such a program is started through `sh -c 'exec "$0" "$@"'`,
// where its path is an argument, whose `%%` GLib undoes before the start.
Resultat<std::string> ligne_exec(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    const std::string programme = executable.string();
    std::string exec;
    if (programme.find('%') != std::string::npos) exec = "sh -c " + argument_exec("exec \"$0\" \"$@\"", false) + " ";
    exec += argument_exec(programme, true);
    for (const auto& a : arguments) exec += " " + argument_exec(a, false);
    if (!utf8_valide(exec)) return echec("le chemin du programme n'est pas un texte UTF-8");
    return exec;
}

// A string value escapes the backslash and the line breaks and tabs, and a
// space that starts it (which the reader would otherwise drop).
std::string texte_entree_desktop(const std::vector<ClefEntree>& clefs) {
    std::string texte = "[Desktop Entry]\n";
    for (const auto& [nom, valeur] : clefs) {
        texte += nom + "=";
        for (std::size_t i = 0; i < valeur.size(); ++i) {
            switch (valeur[i]) {
                case '\\': texte += "\\\\"; break;
                case '\n': texte += "\\n"; break;
                case '\t': texte += "\\t"; break;
                case '\r': texte += "\\r"; break;
                case ' ': texte += i == 0 ? "\\s" : " "; break;
                default: texte += valeur[i];
            }
        }
        texte += "\n";
    }
    return texte;
}

}  // namespace ivorel::plateforme

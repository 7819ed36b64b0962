#include "support/reglages_test.hpp"

namespace ivorel {
void PrintTo(const Reglages& reglages, std::ostream* os) { *os << texte_reglages_compact(reglages); }
}  // namespace ivorel

namespace ivorel::test {

Reglages defauts_avec(const Modification& modifier) {
    Reglages r = reglages_par_defaut();
    modifier(r);
    return r;
}

}  // namespace ivorel::test

// The JSON form of the settings record: writing (file layout and compact
// reply) and strict decoding of a text or of a parsed value.
//
// Decoding goes through nlohmann's SAX interface so that the rules the
// record needs can be kept: a repeated field name is refused, integer fields
// take only unsigned integer tokens, a byte-order mark is refused, and every
// refusal carries a line and column.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "coeur/declaration_reglages.hpp"
#include "coeur/echange_reglages.hpp"
#include "coeur/reglages.hpp"

namespace ivorel {

namespace {

// The fields in the order of their declarations: the key order of the file
// and of the replies, and the element order of the array form.
constexpr const auto& CHAMPS = REGLAGES_DECLARES;

// ---------------------------------------------------------------- writing

std::string texte_chaine(const std::string& valeur) { return json_compact(Json(valeur)); }

// Writes the record either in the file's layout (two spaces per level, one
// member or element per line) or compact.
class Ecrivain {
public:
    explicit Ecrivain(bool indente) : indente_(indente) {}

    // The field order comes from CHAMPS and the overload of valeur from each field's member
    // pointer, so a new field type needs its own valeur overload here and its own affecter
    // overload in Decodeur.
    std::string ecrire(const Reglages& r) {
        ouvrir('{');
        for (std::size_t i = 0; i < CHAMPS.size(); ++i) {
            if (i > 0) separer();
            cle(CHAMPS[i].cle);
            std::visit([&](auto membre) { valeur(r.*membre); }, CHAMPS[i].membre);
        }
        fermer('}');
        // Without std::move a returned member would be copied. The text leaves the object here, so
        // one Ecrivain serves for one record; both callers below use a temporary.
        return std::move(texte_);
    }

private:
    // Does nothing in compact form, so the other helpers call it without testing the layout
    // themselves. At level 2 the indented form gives a newline and four spaces.
    void ligne() {
        if (!indente_) return;
        texte_ += '\n';
        texte_.append(2 * niveau_, ' ');
    }
    // The level goes up before the line break, so the first member already stands one step deeper
    // than its bracket.
    void ouvrir(char c) {
        texte_ += c;
        ++niveau_;
        ligne();
    }
    // The level comes down before the line break, which puts the closing bracket under the line
    // that opened it. Each call must pair with one to ouvrir: niveau_ is unsigned and would wrap
    // below zero.
    void fermer(char c) {
        --niveau_;
        ligne();
        texte_ += c;
    }
    void separer() {
        texte_ += ',';
        ligne();
    }
    // The name is written as it is, without escaping, so it must hold no quote, backslash or
    // control character. Values of strings go through texte_chaine instead, which does escape.
    void cle(std::string_view nom) {
        texte_ += '"';
        texte_ += nom;
        texte_ += indente_ ? "\": " : "\":";
    }

    void valeur(const std::string& s) { texte_ += texte_chaine(s); }
    void valeur(std::uint32_t n) { texte_ += std::to_string(n); }
    void valeur(float x) { texte_ += texte_f32(x); }
    void valeur(bool b) { texte_ += b ? "true" : "false"; }
    // The same three names, in the same order, are listed in Decodeur::key; a name changed in one
    // place only would be skipped as unknown on the next read.
    void valeur(const Substitution& s) {
        ouvrir('{');
        cle("from");
        valeur(s.from);
        separer();
        cle("to");
        valeur(s.to);
        separer();
        cle("case_sensitive");
        valeur(s.case_sensitive);
        fermer('}');
    }
    template <class T>
    void valeur(const std::vector<T>& liste) {
        // Handled apart because ouvrir and fermer would put line breaks between the brackets of an
        // empty list in the indented layout.
        if (liste.empty()) {
            texte_ += "[]";
            return;
        }
        ouvrir('[');
        for (std::size_t i = 0; i < liste.size(); ++i) {
            if (i > 0) separer();
            valeur(liste[i]);
        }
        fermer(']');
    }

    bool indente_;
    std::size_t niveau_ = 0;
    std::string texte_;
};

// ---------------------------------------------------------------- decoding

// One scalar as the reader saw it, kept for the checks and the messages.
struct Scalaire {
    // Negatif and NonSigne follow the reader event that delivered the number, not the size of the
    // target field; the affecter overloads decide what fits.
    enum class Sorte { Nul, Booleen, Negatif, NonSigne, Reel, Chaine };
    explicit Scalaire(Sorte s) : sorte(s) {}

    Sorte sorte;
    bool booleen = false;
    std::int64_t negatif = 0;
    std::uint64_t non_signe = 0;
    double reel = 0;
    // A view into the reader's own buffer or a local of parcourir, valid only during the event.
    // Set for reals and strings only; integers are described from their value.
    std::string_view brut;  // the number's token, or the string's text
    // Points to the string the event handed over, so that the decoder can move the text out rather
    // than copy it. Null for the other kinds, hence the check of sorte before each use.
    std::string* chaine = nullptr;

    // The received value in the reader's messages.
    std::string decrire() const {
        switch (sorte) {
            case Sorte::Nul: return "null";
            case Sorte::Booleen: return fmt::format("boolean `{}`", booleen);
            case Sorte::Negatif: return fmt::format("integer `{}`", negatif);
            case Sorte::NonSigne: return fmt::format("integer `{}`", non_signe);
            // The token is shown rather than the double, so the message keeps the spelling that
            // was received, such as `4.0` or `1e3`.
            case Sorte::Reel: return fmt::format("floating point `{}`", brut);
            case Sorte::Chaine: return fmt::format("string \"{}\"", brut);
        }
        return {};
    }
};

// A double rounded to the nearest 32-bit float; magnitudes from halfway
// between the largest float and 2^128 upwards become infinite (a plain cast
// would be undefined there).
float vers_f32(double x) {
    // This is 2^128 - 2^103, the midpoint between the largest float, 2^128 - 2^104, and 2^128. The
    // midpoint itself rounds to infinity under ties-to-even, hence >= below. For example 1e39
    // becomes infinity.
    constexpr double limite = 0x1.ffffffp127;
    if (x >= limite) return std::numeric_limits<float>::infinity();
    if (x <= -limite) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(x);
}

// Feeds the SAX events of one value into a `Reglages` that starts as the
// defaults. Stops at the first refusal with its message.
class Decodeur final : public nlohmann::json_sax<Json> {
public:
    // `position` gives the place in the text for a message; empty when
    // decoding a parsed value.
    using Position = std::function<std::string(bool apres_nombre)>;

    // Holds a reference to the record, which must outlive the decoder and already contain the
    // defaults: fields that never arrive are left as they are.
    Decodeur(Reglages& sortie, Position position) : sortie_(sortie), position_(std::move(position)) {
        pile_.push_back({Cadre::Racine});
    }

    const std::optional<std::string>& erreur() const { return erreur_; }

    // True when the next value will be skipped whatever it holds, so that a
    // caller walking a parsed value need not descend into it.
    bool ignorera_valeur() const {
        // These conditions must match the Ignoree cases of destination(). Unlike that function,
        // this one leaves the element count alone, so asking does not use up a place in an array.
        if (saut_ > 0) return true;
        const Niveau& n = pile_.back();
        switch (n.cadre) {
            case Cadre::ObjetReglages:
            case Cadre::ObjetSubstitution: return n.champ < 0;
            case Cadre::TableauReglages: return n.compte >= CHAMPS.size();
            case Cadre::TableauSubstitution: return n.compte >= 3;
            default: return false;
        }
    }

    bool null() override { return scalaire(Scalaire(Scalaire::Sorte::Nul)); }
    bool boolean(bool val) override {
        Scalaire s(Scalaire::Sorte::Booleen);
        s.booleen = val;
        return scalaire(s);
    }
    // In JSON text the reader calls this for tokens with a minus sign. Whatever arrives here is
    // refused by a u32 field, even -0, while a float field takes it.
    bool number_integer(number_integer_t val) override {
        Scalaire s(Scalaire::Sorte::Negatif);
        s.negatif = val;
        // The second argument marks a number, whose end the reader finds only by taking one more
        // character; the position in a message is corrected for it.
        return scalaire(s, true);
    }
    bool number_unsigned(number_unsigned_t val) override {
        Scalaire s(Scalaire::Sorte::NonSigne);
        s.non_signe = val;
        return scalaire(s, true);
    }
    bool number_float(number_float_t val, const string_t& brut) override {
        Scalaire s(Scalaire::Sorte::Reel);
        s.reel = val;
        s.brut = brut;
        return scalaire(s, true);
    }
    // The reader's string is not const, and the field that receives it takes its contents by move.
    bool string(string_t& val) override {
        Scalaire s(Scalaire::Sorte::Chaine);
        s.brut = val;
        s.chaine = &val;
        return scalaire(s);
    }
    bool binary(binary_t&) override { return refuser("invalid type: byte array, expected a value"); }

    bool start_object(std::size_t) override { return ouvrir(false); }
    bool start_array(std::size_t) override { return ouvrir(true); }
    bool end_object() override { return fermer(); }
    bool end_array() override { return fermer(); }

    // Records which field the next value belongs to. An unknown name leaves champ at -1, so its
    // value is skipped and repeating it is no fault. A known name given twice is refused at the
    // second key, before its value is read.
    bool key(string_t& cle) override {
        if (saut_ > 0) return true;
        Niveau& n = pile_.back();
        if (n.cadre == Cadre::ObjetReglages) {
            n.champ = -1;
            for (std::size_t i = 0; i < CHAMPS.size(); ++i)
                if (CHAMPS[i].cle == cle) n.champ = static_cast<int>(i);
        } else {
            // The index in this list is the number used elsewhere: 2 selects the boolean in
            // scalaire and ouvrir, and fermer tests bits 0 and 1 for the required names.
            constexpr std::array<std::string_view, 3> noms{"from", "to", "case_sensitive"};
            n.champ = -1;
            for (std::size_t i = 0; i < noms.size(); ++i)
                if (noms[i] == cle) n.champ = static_cast<int>(i);
        }
        if (n.champ < 0) return true;
        if (n.vus.test(static_cast<std::size_t>(n.champ)))
            return refuser(fmt::format("duplicate field `{}`", cle));
        n.vus.set(static_cast<std::size_t>(n.champ));
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        // nlohmann's texts are "[json.exception.KIND.N] description", a syntax
        // fault's description starting with "parse error at line L, column C: ".
        // Keep the description; the position is given in this module's form.
        std::string_view texte = ex.what();
        if (auto crochet = texte.find("] "); crochet != std::string_view::npos) texte.remove_prefix(crochet + 2);
        if (texte.starts_with("parse error"))
            if (auto debut = texte.find(": "); debut != std::string_view::npos) texte.remove_prefix(debut + 2);
        // A number too large for a double is refused once the reader has
        // taken the character after it.
        const bool apres_nombre = dynamic_cast<const nlohmann::detail::out_of_range*>(&ex) != nullptr;
        return refuser(std::string(texte), apres_nombre);
    }

private:
    // The record and a substitution each have two accepted forms, an object with named fields and
    // an array with fields by position, hence two frames for each.
    enum class Cadre { Racine, ObjetReglages, TableauReglages, ListeTextes, ListeSubstitutions, ObjetSubstitution,
                       TableauSubstitution };
    struct Niveau {
        // Left implicit so that a level can be pushed as {Cadre::Racine}; the default member
        // initialisers fill in the rest.
        Niveau(Cadre c) : cadre(c) {}
        Cadre cadre;
        int champ = -1;          // object forms: the field the current key names
        std::size_t compte = 0;  // array forms: elements seen
        std::bitset<CHAMPS.size()> vus;  // object forms: fields already given
        // Points at a vector inside sortie_, set by ouvrir for a ListeTextes level and null on the
        // others. It stays valid because the record is not moved while decoding runs.
        std::vector<std::string>* textes = nullptr;  // a list of texts being filled
    };

    // Where the value that arrives now goes.
    struct Destination {
        enum class Sorte { Ignoree, Reglages, Champ, Texte, Substitution, ChampSubstitution } sorte;
        std::size_t indice = 0;
    };

    // Call it exactly once for each value that is not being skipped: in the array forms it
    // advances the element count. A second call would shift every later element by one field.
    Destination destination() {
        Niveau& n = pile_.back();
        switch (n.cadre) {
            case Cadre::Racine: return {Destination::Sorte::Reglages};
            case Cadre::ObjetReglages:
                if (n.champ < 0) return {Destination::Sorte::Ignoree};
                return {Destination::Sorte::Champ, static_cast<std::size_t>(n.champ)};
            case Cadre::TableauReglages: {
                // Counting goes on past the last field, so that fermer can report the real length
                // of an array that is too long.
                std::size_t i = n.compte++;
                if (i >= CHAMPS.size()) return {Destination::Sorte::Ignoree};
                return {Destination::Sorte::Champ, i};
            }
            case Cadre::ListeTextes: return {Destination::Sorte::Texte};
            case Cadre::ListeSubstitutions: return {Destination::Sorte::Substitution};
            case Cadre::ObjetSubstitution:
                if (n.champ < 0) return {Destination::Sorte::Ignoree};
                return {Destination::Sorte::ChampSubstitution, static_cast<std::size_t>(n.champ)};
            case Cadre::TableauSubstitution: {
                std::size_t i = n.compte++;
                if (i >= 3) return {Destination::Sorte::Ignoree};
                return {Destination::Sorte::ChampSubstitution, i};
            }
        }
        return {Destination::Sorte::Ignoree};
    }

    // The false it returns travels up through the event method and makes the reader, or parcourir,
    // stop. That is why the first refusal is the one kept. A decoder without a position function
    // gives the bare message.
    bool refuser(std::string message, bool apres_nombre = false) {
        if (position_) message += position_(apres_nombre);
        erreur_ = std::move(message);
        return false;
    }
    bool type_invalide(const std::string& recu, std::string_view attendu, bool apres_nombre = false) {
        return refuser(fmt::format("invalid type: {}, expected {}", recu, attendu), apres_nombre);
    }

    // Valid only inside a substitution level: ouvrir appends the element before it pushes that
    // level, so the last one is the one being filled.
    Substitution& substitution_courante() { return sortie_.substitutions.back(); }

    bool scalaire(const Scalaire& s, bool nombre = false) {
        // Tested before destination() is called, because a value nested in a skipped one must
        // neither count as an element nor reach a field of the level below.
        if (saut_ > 0) return true;
        Destination d = destination();
        switch (d.sorte) {
            case Destination::Sorte::Ignoree: return true;
            case Destination::Sorte::Reglages: return type_invalide(s.decrire(), "struct Reglages", nombre);
            case Destination::Sorte::Substitution: return type_invalide(s.decrire(), "struct Substitution", nombre);
            case Destination::Sorte::Texte:
                if (s.sorte != Scalaire::Sorte::Chaine) return type_invalide(s.decrire(), "a string", nombre);
                // Leaves the reader's string moved from, and with it the view in brut, so no
                // message may be built from the scalar after this point.
                pile_.back().textes->push_back(std::move(*s.chaine));
                return true;
            case Destination::Sorte::ChampSubstitution:
                if (d.indice == 2) {
                    if (s.sorte != Scalaire::Sorte::Booleen) return type_invalide(s.decrire(), "a boolean", nombre);
                    substitution_courante().case_sensitive = s.booleen;
                    return true;
                }
                if (s.sorte != Scalaire::Sorte::Chaine) return type_invalide(s.decrire(), "a string", nombre);
                (d.indice == 0 ? substitution_courante().from : substitution_courante().to) = std::move(*s.chaine);
                return true;
            case Destination::Sorte::Champ:
                // The visit turns the member pointer into a typed reference, and overload
                // resolution on it picks the check that fits the field.
                return std::visit([&](auto membre) { return affecter(sortie_.*membre, s, nombre); },
                                  CHAMPS[d.indice].membre);
        }
        return true;
    }

    bool affecter(std::string& champ, const Scalaire& s, bool nombre) {
        if (s.sorte != Scalaire::Sorte::Chaine) return type_invalide(s.decrire(), "a string", nombre);
        champ = std::move(*s.chaine);
        return true;
    }
    bool affecter(std::uint32_t& champ, const Scalaire& s, bool nombre) {
        if (s.sorte == Scalaire::Sorte::NonSigne) {
            // 4294967295 is the largest value accepted; 4294967296 is refused here instead of
            // wrapping to 0 in the cast below.
            if (s.non_signe > std::numeric_limits<std::uint32_t>::max())
                return refuser(fmt::format("invalid value: {}, expected u32", s.decrire()), true);
            champ = static_cast<std::uint32_t>(s.non_signe);
            return true;
        }
        if (s.sorte == Scalaire::Sorte::Negatif)
            return refuser(fmt::format("invalid value: {}, expected u32", s.decrire()), true);
        // Reals end here too, so 3.0 is refused for an integer field even though its value is
        // whole.
        return type_invalide(s.decrire(), "u32", nombre);
    }
    bool affecter(float& champ, const Scalaire& s, bool nombre) {
        switch (s.sorte) {
            // Integer tokens are welcome in a float field. The whole 64-bit range lies within the
            // range of a float, so these casts can lose digits but need no overflow check as in
            // vers_f32.
            case Scalaire::Sorte::NonSigne: champ = static_cast<float>(s.non_signe); return true;
            case Scalaire::Sorte::Negatif: champ = static_cast<float>(s.negatif); return true;
            case Scalaire::Sorte::Reel: champ = vers_f32(s.reel); return true;
            default: return type_invalide(s.decrire(), "f32", nombre);
        }
    }
    bool affecter(bool& champ, const Scalaire& s, bool nombre) {
        if (s.sorte != Scalaire::Sorte::Booleen) return type_invalide(s.decrire(), "a boolean", nombre);
        champ = s.booleen;
        return true;
    }
    template <class T>
    bool affecter(std::vector<T>&, const Scalaire& s, bool nombre) {
        // A lone value is not taken as a list of one, and null does not stand for an empty list;
        // lists are filled through ouvrir.
        return type_invalide(s.decrire(), "a sequence", nombre);
    }

    bool ouvrir(bool tableau) {
        // A container inside a skipped value only deepens the count and pushes no level. For an
        // unknown key holding [[1],2], saut_ goes 1, 2, 1, 0, and normal reading resumes at the
        // next key.
        if (saut_ > 0) {
            ++saut_;
            return true;
        }
        const char* recu = tableau ? "sequence" : "map";
        Destination d = destination();
        switch (d.sorte) {
            case Destination::Sorte::Ignoree: saut_ = 1; return true;
            case Destination::Sorte::Reglages:
                pile_.push_back({tableau ? Cadre::TableauReglages : Cadre::ObjetReglages});
                return true;
            case Destination::Sorte::Substitution:
                // Starts from a default Substitution, so case_sensitive keeps its default when the
                // input leaves it out.
                sortie_.substitutions.emplace_back();
                pile_.push_back({tableau ? Cadre::TableauSubstitution : Cadre::ObjetSubstitution});
                return true;
            case Destination::Sorte::Texte: return type_invalide(recu, "a string");
            case Destination::Sorte::ChampSubstitution:
                return type_invalide(recu, d.indice == 2 ? "a boolean" : "a string");
            case Destination::Sorte::Champ: {
                const MembreReglage& membre = CHAMPS[d.indice].membre;
                // No field of the record is itself an object, so a map is refused whatever the
                // field's type.
                if (!tableau) return type_invalide(recu, attendu(membre));
                if (auto* m = std::get_if<std::vector<std::string> Reglages::*>(&membre)) {
                    Niveau liste{Cadre::ListeTextes};
                    liste.textes = &(sortie_.*(*m));
                    // The record starts with the defaults, so without this the given texts would
                    // be added to the default list. An empty array therefore yields an empty list.
                    liste.textes->clear();
                    pile_.push_back(liste);
                    return true;
                }
                if (auto* m = std::get_if<std::vector<Substitution> Reglages::*>(&membre)) {
                    (sortie_.*(*m)).clear();
                    pile_.push_back({Cadre::ListeSubstitutions});
                    return true;
                }
                return type_invalide(recu, attendu(membre));
            }
        }
        return true;
    }

    static std::string_view attendu(const MembreReglage& membre) {
        // The numbers are positions among the alternatives of MembreReglage. Reordering that
        // variant would still compile but give wrong words in the messages.
        switch (membre.index()) {
            case 0: return "a string";
            case 1: return "u32";
            case 2: return "f32";
            case 3: return "a boolean";
            default: return "a sequence";
        }
    }

    bool fermer() {
        // Mirrors ouvrir: a skipped container pushed no level, so popping here would remove the
        // level of its parent.
        if (saut_ > 0) {
            --saut_;
            return true;
        }
        // Copied because pop_back destroys the entry whose count and seen fields are checked next.
        Niveau n = pile_.back();
        pile_.pop_back();
        switch (n.cadre) {
            case Cadre::TableauReglages:
                // An array shorter than the field list is accepted and leaves the remaining fields
                // at their defaults. Extra elements were skipped one by one and are refused only
                // here, with the full count.
                if (n.compte > CHAMPS.size())
                    return refuser(fmt::format("invalid length {}, expected fewer elements in array", n.compte));
                return true;
            case Cadre::ObjetSubstitution:
                // The field case_sensitive, bit 2, may be missing; the other two may not.
                if (!n.vus.test(0)) return refuser("missing field `from`");
                if (!n.vus.test(1)) return refuser("missing field `to`");
                return true;
            case Cadre::TableauSubstitution:
                // Two or three elements pass: ["a","b"] is complete, while ["a"] is refused with
                // length 1 and four elements with length 4.
                if (n.compte < 2)
                    return refuser(
                        fmt::format("invalid length {}, expected struct Substitution with 3 elements", n.compte));
                if (n.compte > 3)
                    return refuser(fmt::format("invalid length {}, expected fewer elements in array", n.compte));
                return true;
            default: return true;
        }
    }

    Reglages& sortie_;
    Position position_;
    // The Racine level at the bottom is never popped, since fermer removes only what ouvrir
    // pushed; back() is thus valid at every event.
    std::vector<Niveau> pile_;
    int saut_ = 0;  // nesting depth inside a value being skipped
    std::optional<std::string> erreur_;
};

// A character iterator over the text that records how far the reader has
// gone, so that a refusal can name its line and column.
class IterateurSuivi {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // Does not touch *suivi, so building the end iterator does not make the whole text look read.
    IterateurSuivi(const char* p, const char** suivi) : p_(p), suivi_(suivi) {}
    reference operator*() const { return *p_; }
    // Copies made by the reader share the same progress pointer, so the caller sees the advance
    // whichever copy moves.
    IterateurSuivi& operator++() {
        ++p_;
        *suivi_ = p_;
        return *this;
    }
    IterateurSuivi operator++(int) {
        IterateurSuivi avant = *this;
        ++*this;
        return avant;
    }
    bool operator==(const IterateurSuivi& autre) const { return p_ == autre.p_; }

private:
    const char* p_;
    const char** suivi_;
};

// Tells whether the last character taken still belongs to a number. It need not check the syntax,
// only recognise characters that can occur in one.
bool caractere_de_nombre(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Walks a parsed value as the reader would have read it, without descending
// into values the decoder skips.
bool parcourir(const Json& v, Decodeur& d) {
    // The null stands in for the skipped value. It still has to be sent, because in the array
    // forms it is what counts the element.
    if (d.ignorera_valeur()) return d.null();
    switch (v.type()) {
        case Json::value_t::null: return d.null();
        case Json::value_t::boolean: return d.boolean(v.get<bool>());
        case Json::value_t::number_integer: return d.number_integer(v.get<std::int64_t>());
        case Json::value_t::number_unsigned: return d.number_unsigned(v.get<std::uint64_t>());
        case Json::value_t::number_float: {
            // Shown as a real in messages even when whole ("4.0").
            double x = v.get<double>();
            std::string texte = fmt::format("{}", x);
            // The letters cover exponents and the texts inf and nan, which must not get a ".0"
            // after them.
            if (texte.find_first_of(".ein") == std::string::npos) texte += ".0";
            return d.number_float(x, texte);
        }
        case Json::value_t::string: {
            // A copy, since the decoder may move the text out and v is const.
            std::string s = v.get<std::string>();
            return d.string(s);
        }
        case Json::value_t::object: {
            if (!d.start_object(v.size())) return false;
            for (const auto& [cle, valeur] : v.items()) {
                std::string k = cle;
                if (!d.key(k) || !parcourir(valeur, d)) return false;
            }
            return d.end_object();
        }
        case Json::value_t::array: {
            if (!d.start_array(v.size())) return false;
            for (const auto& element : v)
                if (!parcourir(element, d)) return false;
            return d.end_array();
        }
        case Json::value_t::binary: {
            Json::binary_t b = v.get_binary();
            return d.binary(b);
        }
        // There is no event for a discarded value; it is treated as null and so refused wherever
        // it would reach a field.
        case Json::value_t::discarded: return d.null();
    }
    return false;
}

}  // namespace

std::string texte_f32(float valeur) {
    // JSON has no spelling for infinity or NaN.
    if (!std::isfinite(valeur)) return "null";
    char tampon[32];
    // Without a precision, to_chars gives the fewest digits that read back as the same float: 0.1f
    // gives 1e-01, not the longer digits of its double value. Such a text is far shorter than 32
    // characters, so the error code is not looked at.
    auto fin = std::to_chars(tampon, tampon + sizeof tampon, valeur, std::chars_format::scientific).ptr;
    std::string_view s(tampon, static_cast<std::size_t>(fin - tampon));  // [-]d[.ddd]e±XX

    std::string resultat;
    if (s.front() == '-') {
        resultat += '-';
        s.remove_prefix(1);
    }
    const auto e = s.find('e');
    std::string chiffres(1, s[0]);
    // With more than one digit, s[1] is the point, so the rest starts at index 2. 1.25e+01 gives
    // the digits 125 and the exponent 1.
    if (e > 1) chiffres += s.substr(2, e - 2);
    std::string_view texte_exposant = s.substr(e + 1);
    const bool exposant_negatif = texte_exposant.front() == '-';
    int exposant = 0;
    // The sign is stepped over by hand because from_chars does not accept a plus. The scientific
    // form always writes a sign, so there is one to skip.
    std::from_chars(texte_exposant.data() + 1, texte_exposant.data() + texte_exposant.size(), exposant);
    if (exposant_negatif) exposant = -exposant;

    // Plain notation from 1e-6 up to below 1e13, exponent notation outside: 1e12 is written
    // 1000000000000.0, while 1e13 becomes 1e+13 and 1e-7 stays 1e-7.
    if (exposant >= -6 && exposant <= 12) {
        if (exposant < 0) {
            resultat += "0.";
            // An exponent of -3 needs two zeros after the point: 0.0015 has the digits 15 and
            // becomes "0." + "00" + "15".
            resultat.append(static_cast<std::size_t>(-exposant - 1), '0');
            resultat += chiffres;
        } else {
            const auto entiers = static_cast<std::size_t>(exposant) + 1;
            // The digits end at or before the point, so zeros fill the gap: 1500 has the digits 15
            // and four integer places, giving 1500.0. The ".0" keeps the value a real when read
            // again. Otherwise the point falls inside the digits, as in 12.5.
            if (chiffres.size() <= entiers) {
                resultat += chiffres;
                resultat.append(entiers - chiffres.size(), '0');
                resultat += ".0";
            } else {
                resultat += chiffres.substr(0, entiers);
                resultat += '.';
                resultat += chiffres.substr(entiers);
            }
        }
    } else {
        resultat += chiffres[0];
        if (chiffres.size() > 1) {
            resultat += '.';
            resultat += chiffres.substr(1);
        }
        resultat += exposant < 0 ? "e-" : "e+";
        resultat += std::to_string(exposant < 0 ? -exposant : exposant);
    }
    return resultat;
}

// The text ends with the closing brace, without a final newline.
std::string texte_reglages(const Reglages& reglages) { return Ecrivain(true).ecrire(reglages); }

std::string texte_reglages_compact(const Reglages& reglages) { return Ecrivain(false).ecrire(reglages); }

// Fields missing from the text keep their defaults, so "{}" decodes to the default record. Nothing
// is normalised here: callers such as charger_reglages_et_provenance and modifier_reglages do that
// afterwards.
Resultat<Reglages> decoder_reglages(std::string_view texte) {
    // The reader would skip a byte-order mark; the settings file must not
    // start with one.
    if (texte.starts_with("\xEF\xBB\xBF"))
        return echec("syntax error while parsing value - invalid literal; last read: '\xEF\xBB\xBF'"
                     " at line 1 column 1");

    const char* debut = texte.data();
    // Moved forward by the iterators during the parse and read by the position function, which
    // captures it by reference; both must stay in this scope with the decoder.
    const char* courant = debut;
    auto position = [&](bool apres_nombre) {
        std::size_t lus = static_cast<std::size_t>(courant - debut);
        // After a number the reader has already taken the character that
        // ended it; the number itself ends one character earlier.
        if (apres_nombre && lus > 0 && !caractere_de_nombre(texte[lus - 1])) --lus;
        std::string_view avant = texte.substr(0, lus);
        const auto ligne = 1 + std::count(avant.begin(), avant.end(), '\n');
        const auto saut = avant.rfind('\n');
        const auto colonne = saut == std::string_view::npos ? lus : lus - saut - 1;
        return fmt::format(" at line {} column {}", ligne, colonne);
    };

    Reglages reglages = reglages_par_defaut();
    Decodeur decodeur(reglages, position);
    const char* fin = debut + texte.size();
    // The last two arguments make the reader refuse text after the value and refuse comments.
    const bool lu = Json::sax_parse(IterateurSuivi(debut, &courant), IterateurSuivi(fin, &courant), &decodeur,
                                    Json::input_format_t::json, true, false);
    // The message is never empty, since a position is always added. The file loader depends on
    // this: an empty message there means the text was not UTF-8.
    if (!lu || decodeur.erreur()) return echec(decodeur.erreur().value_or("invalid settings" + position(false)));
    return reglages;
}

// Applies the same rules as the text form by replaying the value as events. There is no text to
// point into, so the messages carry no line or column.
Resultat<Reglages> decoder_reglages_valeur(const Json& valeur) {
    Reglages reglages = reglages_par_defaut();
    Decodeur decodeur(reglages, nullptr);
    if (!parcourir(valeur, decodeur) || decodeur.erreur())
        return echec(decodeur.erreur().value_or("invalid settings"));
    return reglages;
}

}  // namespace ivorel

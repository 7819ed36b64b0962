/*
 * Runs a function to its end on a new thread with a chosen stack size, and names the calling
 * thread.
 */
#include <pthread.h>

#include <string>

#include "plateforme/erreur_systeme.hpp"
#include "plateforme/fils.hpp"

namespace ivorel::plateforme {

namespace {

void* executer_travail(void* travail) {
    (*static_cast<const std::function<void()>*>(travail))();
    return nullptr;
}

}  // namespace

Resultat<void> executer_sur_fil(std::size_t taille_pile, const std::function<void()>& travail) {
    pthread_attr_t attributs;
    pthread_attr_init(&attributs);
    int rc = pthread_attr_setstacksize(&attributs, taille_pile);
    pthread_t fil;
    // The thread gets only the address of `travail`, which stays valid because the join below
    // holds the caller until the thread ends.
    if (rc == 0) rc = pthread_create(&fil, &attributs, &executer_travail, const_cast<std::function<void()>*>(&travail));
    pthread_attr_destroy(&attributs);
    // pthread calls return their error code instead of setting errno.
    if (rc != 0) return echec(texte_erreur_systeme(rc));
    pthread_join(fil, nullptr);
    return reussi();
}

void nommer_fil(const char* nom) {
    // Linux refuses a longer name outright: its start is kept instead.
    pthread_setname_np(pthread_self(), std::string(nom).substr(0, 15).c_str());
}

}  // namespace ivorel::plateforme

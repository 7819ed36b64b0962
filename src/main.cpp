/*
 * Passes the command line to `point_entree`, whose result becomes the exit status.
 */
#include "coeur/entree.hpp"

int main(int argc, char** argv) { return ivorel::point_entree(argc, argv); }

/*
 * The program entry, which hands its arguments to RunKeywarden.
 */
#include "keywarden/app/keywarden_app.h"

int main(int argc, char** argv) { return keywarden::RunKeywarden(argc, argv); }

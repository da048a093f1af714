#include "app/main/ApplicationEntry.hpp"

int main(int argc, char** argv) { return quorvex::runApplication(argc, argv); }

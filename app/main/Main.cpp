/*
 * Runs the application and ends the process with its status.
 */
#include "app/main/ApplicationEntry.hpp"
#include "platform/ProcessEnd.hpp"

int main(int argc, char** argv) { quorvex::ProcessEnd::exitWith(quorvex::runApplication(argc, argv)); }

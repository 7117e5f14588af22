/*
 * Entry point: returns CTessalyApp::Run's exit code to the system.
 */
#include "app/tessaly_app.h"

int main(int argc, char** argv) {
  return tessaly::app::CTessalyApp().Run(argc, argv);
}

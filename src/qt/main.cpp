/*
 * Builds the application object and returns its Run result as the exit code.
 */
#include "qt/tessaly_app.h"

int main(int argc, char** argv) {
  return tessaly::qt::CTessalyApp().Run(argc, argv);
}

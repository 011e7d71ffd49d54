// talverin: the program on the hosted Linux platform.

#include "talverin/hosted_main.h"

int main(int argc, char** argv) {
    return talverin::hosted_main(argc, argv, nullptr);
}

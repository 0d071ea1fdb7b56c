// Developer entry: prints what the hostlink module offers.
#include "hostlink_about.h"

#include <iostream>

int main() {
    zelq::hostlink::print_hostlink_banner(std::cout);
    return 0;
}

#include "lint.hpp"

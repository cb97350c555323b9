#include "git_diff.hpp"

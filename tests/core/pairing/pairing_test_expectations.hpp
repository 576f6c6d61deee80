#pragma once

#include <gtest/gtest.h>

#include "core/pairing/pairing_error.hpp"

// Expects the statement to throw PairingError of exactly the given case.
#define EXPECT_PAIRING_ERROR(statement, expected)                            \
    do {                                                                     \
        try {                                                                \
            statement;                                                       \
            ADD_FAILURE() << "expected PairingError." << caseName(expected); \
        } catch (const ::quorvel::PairingError& error) {                     \
            EXPECT_EQ(caseName(error.errorCase()), caseName(expected));      \
        }                                                                    \
    } while (false)

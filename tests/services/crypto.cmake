# Field encryption, password hashing and secure randomness.
kestrune_add_qtest(test_fernet SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_fernet.cpp LABELS crypto)
kestrune_add_qtest(test_encryption_service SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_encryption_service.cpp LABELS crypto)
kestrune_add_qtest(test_current_encryption SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_current_encryption.cpp LABELS crypto database)
kestrune_add_qtest(test_password_hasher SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_password_hasher.cpp LABELS crypto)
kestrune_add_qtest(test_secure_random SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_secure_random.cpp LABELS crypto)
kestrune_add_qtest(test_password_generator SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_password_generator.cpp LABELS crypto)
kestrune_add_qtest(test_field_sealer SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_field_sealer.cpp LABELS crypto)

# Logo resolver, fetch worker and domain rules. The worker and resolver tests
# talk to a local HTTPS server (support/https_server) with a test-only CA.
kestrune_add_qtest(test_logo_domain SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_logo_domain.cpp LABELS logos)
kestrune_add_qtest(test_logo_fetch_worker SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_logo_fetch_worker.cpp
  LABELS logos network TIMEOUT 300)
kestrune_add_qtest(test_logo_manager SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_logo_manager.cpp
  LABELS logos network TIMEOUT 300)

# Sources that arrive inside the daemon's list tasks are the communication services' own
# objects; the transcode sources read them.
target_link_libraries(mediorb_conversion PUBLIC Relaywick)
# The transcoder tests install doubles of the vendor reader services; the test target is
# made after this file is read.
cmake_language(DEFER CALL target_link_libraries conversion_tests PRIVATE mediorb_services_testing)
# The DNx pump tests drive the real Avid MXF writer and DNx encoder.
cmake_language(DEFER CALL target_link_libraries conversion_tests PRIVATE Sidebench)

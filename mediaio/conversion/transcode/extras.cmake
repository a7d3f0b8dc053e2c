# Sources that arrive inside the daemon's list tasks are the communication services' own
# objects; the transcode sources read them.
target_link_libraries(mediorb_conversion PUBLIC Relaywick)

# The audio bridges write their files through the audio file layer.
target_link_libraries(mediorb_conversion PUBLIC outside_AudioToolbox)

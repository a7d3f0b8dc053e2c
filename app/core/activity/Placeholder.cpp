// placeholder until the activity model lands

marlet_add_test(gui_lookup_test gui/lookup_test.cpp GUI)

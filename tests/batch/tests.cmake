marlet_add_test(batch_csv_test batch/csv_test.cpp PURE)
marlet_add_test(batch_window_test batch/batch_window_test.cpp GUI)

marlet_add_test(batch_csv_test batch/csv_test.cpp)

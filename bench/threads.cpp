namespace kb { void register_threads() {} }

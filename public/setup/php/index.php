<?php

require __DIR__ . '/QuillMora.php';

// Compiles the templates of ./view into ./storage/quillmora on every request.
// In production environment, remove this call and deploy the compiled files.
QuillMora::compile();

require __DIR__ . '/storage/quillmora/home.php';

<?php
$title = 'QuillMora SETUP_VERSION example';
$items = ['Write rules inline', 'Run quillmora', 'Ship one stylesheet'];
?>
<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title><?= htmlspecialchars($title) ?></title>
  <!-- The global stylesheet: one class for every rule of every template. -->
  <link rel="stylesheet" href="/assets/quillmora.css">
  <!-- This page's own css, from its marked style block. -->
  QUILLMORA_CSS_INCLUDE
</head>
<body class="0{margin:0;font-family:system-ui,sans-serif;color:#222}">
  <!-- Red on phones, green from 641 px, blue from 1025 px. -->
  <header id="banner" class="0{padding:24px;text-align:center;background:#b03a2e;color:#fff} 641{text-align:left;background:#1e8449} 1025{background:#1f618d}">
    <h1 class="0{margin:0;font-size:24px} 1025{font-size:40px}"><?= htmlspecialchars($title) ?></h1>
    <p class="0{margin:8px 0 0}">Rendered by PHP <?= PHP_VERSION ?> from storage/quillmora/home.php.</p>
  </header>
  <ul class="0{margin:16px;padding:0;list-style:none} 641{display:flex;gap:16px}">
    <?php foreach ($items as $item): ?>
      <li class="card 0{margin-bottom:8px} 0:hover{background:#eef}"><?= htmlspecialchars($item) ?></li>
    <?php endforeach; ?>
  </ul>
  <!-- A range: shown only from 641 to 1024 px. -->
  <p id="range" class="card 0{display:none;margin:16px} 641-1024{display:block}">Tablet width.</p>
  <p id="script-target" class="card 0{margin:16px}">The marked script has not run.</p>
  <style mora>
    /* Compiled into this page's own css file. */
    .card {
      padding: 12px;
      border: 1px solid #ccc;
      border-radius: 4px;
    }
  </style>
  <script mora>
    // Compiled into this page's own js file.
    document.getElementById('script-target').textContent = 'The marked script has run.';
  </script>
  QUILLMORA_JS_INCLUDE
</body>
</html>

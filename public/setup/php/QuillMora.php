<?php

/**
 * Runs the quillmora program in this project's directory, so that the
 * templates of ./view are compiled into ./storage/quillmora before a page is
 * rendered from there.
 *
 * The program is looked up as "quillmora" on PATH; set the environment
 * variable QUILLMORA_BIN to the program's full path to use another one.
 * It is started with an argument list (no shell is involved), and when it
 * fails, the page shows its message instead of rendering stale templates.
 */
final class QuillMora
{
    /** The directory that holds quillmora.json. */
    public static string $root = __DIR__;

    public static function compile(): void
    {
        $binary = getenv('QUILLMORA_BIN');
        if ($binary === false || $binary === '') {
            $binary = 'quillmora';
        }
        $pipes = [];
        $process = @proc_open(
            [$binary],
            [0 => ['file', '/dev/null', 'r'], 1 => ['pipe', 'w'], 2 => ['pipe', 'w']],
            $pipes,
            self::$root
        );
        if (!is_resource($process)) {
            self::fail("QuillMora could not start \"$binary\".");
        }
        $output = stream_get_contents($pipes[1]);
        $errors = stream_get_contents($pipes[2]);
        fclose($pipes[1]);
        fclose($pipes[2]);
        $status = proc_close($process);
        if ($status === 127) {
            self::fail("QuillMora could not start \"$binary\": put quillmora on PATH or set QUILLMORA_BIN.");
        }
        if ($status !== 0) {
            self::fail('QuillMora failed (status ' . $status . '): ' . trim($errors . "\n" . $output));
        }
    }

    private static function fail(string $message): never
    {
        error_log($message);
        if (PHP_SAPI === 'cli') {
            fwrite(STDERR, $message . "\n");
            exit(1);
        }
        if (!headers_sent()) {
            http_response_code(500);
            header('Content-Type: text/html; charset=utf-8');
        }
        echo '<pre style="margin:16px;padding:16px;border:2px solid #b03a2e;color:#b03a2e;white-space:pre-wrap">',
            htmlspecialchars($message, ENT_QUOTES, 'UTF-8'), '</pre>';
        exit(1);
    }
}

<?php

/**
 * Runs the quillmora program in this project's directory, so that the
 * templates of ./view are compiled into ./storage/quillmora before a page is
 * rendered from there. When the program fails, the page shows its message
 * instead of rendering stale templates. Needs PHP 7.4 or later.
 */
final class QuillMora
{
    /** The directory that holds quillmora.json. */
    public static string $root = __DIR__;

    // SETUP_RUN_PROGRAM

    public static function compile(): void
    {
        $message = self::run(self::$root);
        if ($message !== null) {
            self::fail($message);
        }
    }

    /** Reports the message and ends the request. */
    private static function fail(string $message): void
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

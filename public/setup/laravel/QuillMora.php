<?php

namespace App\Http\Middleware;

use Closure;
use Illuminate\Http\Request;
use RuntimeException;
use Symfony\Component\HttpFoundation\Response;

/**
 * QuillMora for Laravel (8 and later, PHP 7.4 or later).
 *
 * As global middleware it runs the quillmora program in the project root
 * before each request of the local environment, so that storage/quillmora
 * (the view path that `quillmora --setup laravel` configures) holds the
 * compiled copies of resources/views. In other environments it does not
 * compile: deploy the compiled views.
 *
 * On every request it also makes the class available as "QuillMora", the
 * name the layouts call: QuillMora::head() links the global stylesheet and
 * the css and js files of every view rendered so far. quillmora.json turns
 * the <quillmora:css> and <quillmora:js> tags into each view's include
 * markup, which calls QuillMora::css() and QuillMora::js() with the view's id.
 */
class QuillMora
{
    /** Ids of the views whose css and js files the page needs, in order. */
    private static array $css = [];
    private static array $js = [];

    // SETUP_RUN_PROGRAM

    public function handle(Request $request, Closure $next): Response
    {
        // A project whose config/app.php holds no alias for the class (Laravel
        // 11 and later have none) still resolves QuillMora::head(). Only the
        // loaded-classes table is asked: an alias that Laravel's alias loader
        // would create on first use is left to it.
        if (!class_exists('QuillMora', false)) {
            class_alias(self::class, 'QuillMora');
        }
        if (app()->environment('local')) {
            self::compile();
        }
        return $next($request);
    }

    /** Runs the program; a failure becomes an exception with its message. */
    public static function compile(): void
    {
        $message = self::run(base_path());
        if ($message !== null) {
            throw new RuntimeException($message);
        }
    }

    /** Called by a view's css include markup. */
    public static function css(string $id): void
    {
        self::$css[$id] = true;
    }

    /** Called by a view's js include markup. */
    public static function js(string $id): void
    {
        self::$js[$id] = true;
    }

    /** The tags for the head element of a layout. */
    public static function head(): string
    {
        $tags = self::link('quillmora/quillmora.css');
        foreach (array_keys(self::$css) as $id) {
            $tags .= self::link("quillmora/css/$id.css");
        }
        foreach (array_keys(self::$js) as $id) {
            $tags .= '<script src="' . e(self::url("quillmora/js/$id.js")) . '" defer></script>';
        }
        return $tags;
    }

    private static function link(string $path): string
    {
        return '<link rel="stylesheet" href="' . e(self::url($path)) . '">';
    }

    /** The asset URL, versioned by the file's time so browsers reload it. */
    private static function url(string $path): string
    {
        $file = public_path($path);
        $version = is_file($file) ? filemtime($file) : 0;
        return asset($path) . '?v=' . $version;
    }
}
